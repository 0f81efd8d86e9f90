// Downloads an installer through the program's own download_update_file command and reports the
// throughput and the peak resident memory growth. Progress events go through the same queue the
// window drains, drained here by a thread that serialises them as the window would.
//
// usage: morvalen_bench_download <url>
// prints: seconds <s> bytes <n> events <n> rss_before_kib <k> peak_rss_kib <k>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "bridge.hpp"
#include "commands.hpp"

namespace {

long current_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

class QueueHost : public morvalen::ShellHost {
  public:
    void emit(const std::string& event, const nlohmann::json& payload) override {
        queue.push(event, payload);
        ++events;
    }
    void request_exit(int) override {}
    morvalen::SaveDialogAnswer show_save_dialog(const morvalen::SaveDialogRequest&) override {
        return {};
    }
    void open_with_system(const std::string&) override {}
    void start_program(const std::filesystem::path&) override {}

    morvalen::EventQueue queue;
    std::atomic<long> events{0};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: morvalen_bench_download <url>\n");
        return 2;
    }
    const auto config = morvalen::make_app_config({"bench", "http://127.0.0.1:1", ""});
    morvalen::NativeCommands commands(config);
    QueueHost host;
    std::atomic<bool> done{false};
    std::thread drainer([&] {
        std::size_t bytes = 0;
        while (!done) {
            bytes += host.queue.drain().size();
            std::this_thread::sleep_for(std::chrono::milliseconds(4));  // about one frame
        }
        bytes += host.queue.drain().size();
        std::fprintf(stderr, "event script bytes: %zu\n", bytes);
    });

    const long before = current_rss_kib();
    const auto start = std::chrono::steady_clock::now();
    std::string path;
    try {
        path = commands.download_update_file(argv[1], host).get<std::string>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "download failed: %s\n", e.what());
        done = true;
        drainer.join();
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    drainer.join();
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    std::filesystem::remove(path, ec);
    std::printf("seconds %.3f bytes %llu events %ld rss_before_kib %ld peak_rss_kib %ld\n", seconds,
                static_cast<unsigned long long>(bytes), host.events.load(), before, peak_rss_kib());
    return 0;
}
