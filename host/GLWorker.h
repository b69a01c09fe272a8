// One thread that owns a headless GL context and runs the jobs handed to it,
// one after another, in the order they arrive. Programs that call an effect
// from threads of their own (a frei0r client's streaming threads, an OBS
// render thread) hand every piece of GL work to one worker, so that every
// instance lives in the same context and no two GL calls ever overlap.
//
// The context is created on the worker thread at start(); jobs run with it
// current. stop() lets the jobs already handed in finish, releases the
// context on the worker thread and joins it. A worker started with another
// program's context to share with (an OBS filter's) sees that program's
// textures; post() hands it a job without waiting, for callers that must not
// stall (OBS's graphics thread).
#pragma once

#include "host/GLContext.h"

#include <functional>
#include <memory>
#include <string>

namespace host {

class GLWorker {
public:
    GLWorker();
    ~GLWorker();  // stop()
    GLWorker(const GLWorker&) = delete;
    GLWorker& operator=(const GLWorker&) = delete;

    // Starts the thread, which creates a GL 4.1 core context and loads the GL
    // entry points. Answers false (error() set, thread joined) when the
    // context cannot be made. Starting a running worker answers true.
    bool start();
    // The same with a context shared with `share` (see GLContext::createShared).
    bool start(const GLContext::ShareWith& share);
    // Runs `job` on the worker thread with the context current and waits for
    // it. False (nothing run) when the worker is not running. A job called
    // from the worker thread itself runs at once. Exceptions thrown by a job
    // are caught on the worker and answered as false.
    bool run(const std::function<void()>& job);
    // Queues `job` behind the jobs already handed in and answers at once;
    // false (nothing queued) when the worker is not running. Called from the
    // worker thread itself it is still queued, not run at once. Exceptions
    // are caught and dropped.
    bool post(std::function<void()> job);
    void stop();

    bool running() const;
    bool onWorkerThread() const;
    const std::string& error() const;

private:
    bool startWith(const GLContext::ShareWith* share);
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace host
