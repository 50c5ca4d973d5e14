// The warning line of a failed training run: how it ended and the line of its output that
// says why (not a stack trace's "at" line, not a JVM log line, not the JVM's notice of an option
// variable).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tools/pack/app_cds.h"

namespace {

using tavrel::ProgramResult;

// A row holds a finished run and the exact text expected for it. Status 0 gives an empty string
// even when standard error has a line. A failed run quotes the last telling line of standard
// error, so in a chained exception the inner cause wins over the outer one. With standard error
// empty, the line comes from standard output; with both empty, the parentheses are left out as
// well.
TEST(TrainingFailure, SaysHowTheRunEndedAndWhy)
{
    struct Case {
        ProgramResult::End end;
        // The exit status or, for a signalled run, the signal number; the message for a timed-out
        // run does not use it.
        int code;
        std::string out;
        std::string err;
        std::string expected;
    };
    // Longer than a quoted line may get: of these 300 characters the message keeps 200 and then
    // adds "...".
    const std::string long_line(300, 'x');
    for (const Case& c : {
             Case{ProgramResult::End::exited, 0, "done\n", "Error: ignored\n", ""},
             Case{ProgramResult::End::exited, 1, "",
                  "java.lang.IllegalStateException: broken\n\tat a.B.main(B.java:5)\n",
                  "failed with status 1 (java.lang.IllegalStateException: broken)"},
             Case{ProgramResult::End::exited, 1, "",
                  "java.lang.RuntimeException: outer\n\tat a.B.main(B.java:5)\n"
                  "Caused by: java.io.IOException: inner\n\tat a.B.run(B.java:9)\n\t... 1 more\n",
                  "failed with status 1 (Caused by: java.io.IOException: inner)"},
             Case{ProgramResult::End::exited, 2, "",
                  "[0.1s][warning][cds] skipped\nError: bad thing\n[0.2s][info][gc] y\n\n",
                  "failed with status 2 (Error: bad thing)"},
             Case{ProgramResult::End::exited, 3, "",
                  "Error: the input is missing\nPicked up JAVA_TOOL_OPTIONS: -Dx=1 -XX:AOTMode=create\n",
                  "failed with status 3 (Error: the input is missing)"},
             Case{ProgramResult::End::exited, 3, "only on stdout  \r\n", "",
                  "failed with status 3 (only on stdout)"},
             Case{ProgramResult::End::exited, 4, "", "", "failed with status 4"},
             Case{ProgramResult::End::exited, 4, "", "red \x1b[31mtext\x7f",
                  "failed with status 4 (red ?[31mtext?)"},
             Case{ProgramResult::End::exited, 5, "", long_line,
                  "failed with status 5 (" + std::string(200, 'x') + "...)"},
             Case{ProgramResult::End::signalled, 6, "", "last words\n",
                  "was ended by signal 6 (last words)"},
             Case{ProgramResult::End::signalled, 9, "", "", "was ended by signal 9"},
             Case{ProgramResult::End::timed_out, 0, "still going\n", "waiting\n",
                  "did not end within 7 s and was stopped"},
         }) {
        ProgramResult result;
        result.end = c.end;
        result.code = c.code;
        result.standard_output = c.out;
        result.standard_error = c.err;
        // The 7 seconds appear in the timed-out row alone, which quotes neither stream. The whole
        // message is compared, so the dropped "\r\n" and the "?" put in place of the bytes 0x1b
        // and 0x7f count too.
        EXPECT_EQ(tavrel::training_failure(result, std::chrono::seconds(7)), c.expected) << c.err;
    }
}

}  // namespace
