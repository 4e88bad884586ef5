// Replays the state corpus through the fuzz target without libFuzzer, so the
// GCC sanitizer build runs it too. Each case must return within a second.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

int main (int argc, char** argv)
{
    namespace fs = std::filesystem;
    int cases = 0, slow = 0;

    for (int a = 1; a < argc; ++a)
    {
        std::vector<fs::path> files;
        if (fs::is_directory (argv[a]))
        {
            for (auto& e : fs::directory_iterator (argv[a]))
                if (e.is_regular_file())
                    files.push_back (e.path());
        }
        else
        {
            files.emplace_back (argv[a]);
        }
        std::sort (files.begin(), files.end());

        for (auto& f : files)
        {
            std::ifstream in (f, std::ios::binary);
            std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
            const auto start = std::chrono::steady_clock::now();
            LLVMFuzzerTestOneInput (reinterpret_cast<const uint8_t*> (bytes.data()), bytes.size());
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
            ++cases;
            if (ms >= 1000)
            {
                std::printf ("SLOW %s: %lld ms\n", f.string().c_str(), (long long) ms);
                ++slow;
            }
        }
    }

    std::printf ("%d cases replayed, %d slow\n", cases, slow);
    // An empty corpus would let the check pass without running anything.
    return (cases == 0 || slow != 0) ? 1 : 0;
}
