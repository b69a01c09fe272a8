/*
 * Runs jobs on one thread that holds a current GL context. start waits until that thread has made
 * its context or failed; run and post then put Job pointers in a queue, which loop takes from the
 * front. The mutex m guards the queue and the flags, cv wakes the worker, and doneCv wakes both a
 * waiting start and the callers of run. stop sets stopping, which refuses new jobs, and joins the
 * thread once the queue is empty.
 */
#include "host/GLWorker.h"

#include "host/GLContext.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace host {

struct GLWorker::State {
    struct Job {
        const std::function<void()>* fn = nullptr;
        std::function<void()> owned;  // a posted job's own copy; nobody waits for it
        bool posted = false;
        bool done = false;
        bool ok = false;
    };
    std::mutex m;
    std::condition_variable cv;      // wakes the worker
    std::condition_variable doneCv;  // wakes the callers
    std::deque<Job*> queue;
    std::thread thread;
    std::thread::id threadId;
    bool running = false;
    bool stopping = false;
    std::string error;

    void loop(GLContext& ctx) {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [&] { return stopping || !queue.empty(); });
            if (queue.empty()) break;  // stopping, nothing left to run
            Job* job = queue.front();
            queue.pop_front();
            // The mutex is free while a job runs, so other threads can queue more, and the job
            // itself can call post or onWorkerThread, which lock it.
            lock.unlock();
            bool ok = true;
            try {
                (*job->fn)();
            } catch (...) {
                ok = false;
            }
            // A posted job belongs to the worker and is deleted here. A job from run lives on its
            // caller's stack and may be gone once done is set and the mutex is free.
            if (job->posted) {
                delete job;
                lock.lock();
                continue;
            }
            lock.lock();
            job->ok = ok;
            job->done = true;
            doneCv.notify_all();
        }
        lock.unlock();
        ctx.destroy();
    }
};

GLWorker::GLWorker() : s_(std::make_unique<State>()) {}

GLWorker::~GLWorker() { stop(); }

bool GLWorker::start() { return startWith(nullptr); }

bool GLWorker::start(const GLContext::ShareWith& share) { return startWith(&share); }

bool GLWorker::startWith(const GLContext::ShareWith* share) {
    std::unique_lock<std::mutex> lock(s_->m);
    if (s_->running) return true;
    s_->error.clear();
    s_->stopping = false;
    bool ready = false, failed = false;
    State* s = s_.get();
    GLContext::ShareWith with;
    if (share) with = *share;
    const bool shared = share != nullptr;
    // ready and failed are locals of the starting thread, captured by reference: it waits below
    // until one is set, and the new thread does not use them afterwards.
    s_->thread = std::thread([s, &ready, &failed, with, shared] {
        GLContext ctx;
        std::string why;
        bool ok = (shared ? ctx.createShared(with, 4, 1) : ctx.create(4, 1)) && ctx.makeCurrent();
        if (!ok) why = "cannot create an OpenGL 4.1 context: " + ctx.error();
        if (ok && !LoadGLFunctions(&why)) {
            ok = false;
            why = "cannot load the OpenGL functions: " + why;
        }
        {
            std::lock_guard<std::mutex> g(s->m);
            if (ok) {
                ready = true;
            } else {
                failed = true;
                s->error = why;
            }
            s->doneCv.notify_all();
        }
        if (ok) s->loop(ctx);
    });
    s_->doneCv.wait(lock, [&] { return ready || failed; });
    if (failed) {
        lock.unlock();
        s_->thread.join();
        return false;
    }
    // The mutex has been held since the wait ended, and loop locks it first, so no job can run
    // before threadId and running are set.
    s_->threadId = s_->thread.get_id();
    s_->running = true;
    return true;
}

bool GLWorker::run(const std::function<void()>& job) {
    // If it were queued, the worker thread would wait for a job that only it can run.
    if (onWorkerThread()) {
        try {
            job();
            return true;
        } catch (...) {
            return false;
        }
    }
    std::unique_lock<std::mutex> lock(s_->m);
    if (!s_->running || s_->stopping) return false;
    State::Job j;
    j.fn = &job;
    s_->queue.push_back(&j);
    s_->cv.notify_one();
    s_->doneCv.wait(lock, [&] { return j.done; });
    return j.ok;
}

bool GLWorker::post(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(s_->m);
    if (!s_->running || s_->stopping) return false;
    auto* j = new State::Job();
    j->owned = std::move(job);
    // Points at the copy inside the heap job, as the parameter is gone when post returns.
    j->fn = &j->owned;
    j->posted = true;
    s_->queue.push_back(j);
    s_->cv.notify_one();
    return true;
}

void GLWorker::stop() {
    if (onWorkerThread()) return;  // a thread cannot join itself
    {
        std::lock_guard<std::mutex> lock(s_->m);
        if (!s_->running) return;
        s_->stopping = true;
        s_->cv.notify_all();
    }
    // Joined without the mutex, which loop needs to empty the queue and leave.
    if (s_->thread.joinable()) s_->thread.join();
    std::lock_guard<std::mutex> lock(s_->m);
    s_->running = false;
    s_->stopping = false;
    s_->threadId = std::thread::id();
}

bool GLWorker::running() const {
    std::lock_guard<std::mutex> lock(s_->m);
    return s_->running;
}

bool GLWorker::onWorkerThread() const {
    std::lock_guard<std::mutex> lock(s_->m);
    return s_->running && s_->threadId == std::this_thread::get_id();
}

const std::string& GLWorker::error() const { return s_->error; }

}  // namespace host
