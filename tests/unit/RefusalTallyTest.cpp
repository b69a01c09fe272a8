// The spacing of the refusal log lines: the first refusal is logged at once,
// later ones at most once a minute, each line with the refusals since the
// line before.
#include "ffgl/RefusalTally.h"

#include <gtest/gtest.h>

namespace {

TEST(RefusalTally, OneLineAMinuteWithTheCountSinceTheLast) {
    struct Step {
        double at;
        uint64_t line;  // the count the line due then carries, 0: no line
    };
    // A refusal every other frame at 30 fps, then a pause, then one more.
    ffglex::RefusalTally tally;
    const Step steps[] = {{100.0, 1}, {100.1, 0}, {130.0, 0}, {159.99, 0}, {160.0, 4}, {160.1, 0},
                          {219.0, 0}, {500.0, 3}, {500.5, 0}};
    for (const Step& s : steps) EXPECT_EQ(tally.Note(s.at), s.line) << "at " << s.at;
    EXPECT_EQ(tally.Pending(), 1u);
}

TEST(RefusalTally, AClockThatStartsAtZeroStillLogsTheFirst) {
    ffglex::RefusalTally tally;
    EXPECT_EQ(tally.Note(0.0), 1u);
    EXPECT_EQ(tally.Note(0.0), 0u);
    EXPECT_EQ(tally.Note(60.0), 2u);
}

}  // namespace
