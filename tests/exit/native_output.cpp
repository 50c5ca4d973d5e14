// A JNI library of the exit tests that leaves its data where many native libraries do: a line
// written with fprintf and never flushed, and an exit handler registered with atexit that writes
// one more (with write, so that it shows the handler ran whatever happens to the streams). An end
// of the process that does not flush every stdio stream or run the libraries' exit handlers
// leaves a file empty.
#include <fcntl.h>
#include <jni.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int exit_handler_file = -1;  // opened by the native method, written only by the exit handler

void write_from_exit_handler()
{
    constexpr char line[] = "written by the exit handler\n";
    if (write(exit_handler_file, line, sizeof line - 1) != sizeof line - 1)
        std::abort();
}

}  // namespace

extern "C" JNIEXPORT void JNICALL Java_exitcase_NativeOutput_write(JNIEnv* env, jclass, jstring directory)
{
    const char* chars = env->GetStringUTFChars(directory, nullptr);
    std::string dir(chars);
    env->ReleaseStringUTFChars(directory, chars);

    // Nothing is flushed or closed here: what reaches the files comes from the process's end.
    std::FILE* unflushed = std::fopen((dir + "/fprintf.txt").c_str(), "w");
    exit_handler_file = open((dir + "/atexit.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (unflushed == nullptr || exit_handler_file < 0)
        std::abort();
    std::fprintf(unflushed, "written by fprintf\n");
    std::atexit(write_from_exit_handler);
}
