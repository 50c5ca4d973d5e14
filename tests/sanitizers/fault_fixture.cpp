// A program with one deliberate fault per sanitizer, chosen by its first argument, so that the
// sanitizer suite can show that an instrumented program with a fault ends with the runtime's
// report and a failing status under the options the tests pass. "none" runs cleanly.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

int shared_counter;  // written by two threads without synchronisation in "race"

int heap_overflow(long size)
{
    char* block = new char[static_cast<std::size_t>(size)];
    std::memset(block, 'x', static_cast<std::size_t>(size));
    const int past_the_end = block[size];  // one byte beyond the allocation
    delete[] block;
    return past_the_end;
}

int signed_overflow(long start)
{
    int value = static_cast<int>(start);
    value += 1;  // start is INT_MAX
    return value;
}

int race()
{
    std::thread writer([] { shared_counter = 1; });
    shared_counter = 2;
    writer.join();
    return shared_counter;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s none|heap-overflow|signed-overflow|race\n", argv[0]);
        return 2;
    }
    const char* fault = argv[1];
    int result = 0;
    if (std::strcmp(fault, "heap-overflow") == 0)
        result = heap_overflow(std::strtol("16", nullptr, 10));
    else if (std::strcmp(fault, "signed-overflow") == 0)
        result = signed_overflow(std::strtol("2147483647", nullptr, 10));
    else if (std::strcmp(fault, "race") == 0)
        result = race();
    else if (std::strcmp(fault, "none") != 0)
        return 2;
    std::printf("%s %d\n", fault, result);
    return 0;
}
