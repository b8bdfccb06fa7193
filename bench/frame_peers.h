#pragma once
// Side-by-side timing of a frame against the two reference programs that
// draw the same frame (a GL ES renderer on the CPU and a CPU 2D compositor)
// and against a memcpy of the frame's memory traffic. The reference programs
// are built outside the tree; FRAME_PEERS names the folder that holds
// gl_frame and pixman_frame. Without it only the memcpy ratio is printed.
// Every ratio is taken from runs interleaved in one process run, repeated,
// and reported as the median.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace frame_peers {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median wall time of one call of fn, in milliseconds, over frames calls
// (after a few untimed ones).
inline double time_ms(int frames, const std::function<void()>& fn) {
  for (int i = 0; i < 3; ++i) fn();
  std::vector<double> ms;
  for (int i = 0; i < frames; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return median(ms);
}

inline std::string folder() {
  const char* d = std::getenv("FRAME_PEERS");
  return d && *d ? std::string(d) : std::string();
}

// Runs a reference program of the peers' folder with its arguments and the
// environment variables given (NAME=VALUE, added to this process's), started
// without a shell so that no path or value is read as a command, and reads
// the median it prints; 0 when it is missing or says nothing usable.
inline double run_peer(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) {
  const std::string dir = folder();
  if (dir.empty()) return 0.0;
  const std::string path = dir + "/" + program;
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return 0.0;
  const pid_t pid = fork();
  if (pid < 0) {
    close(out[0]), close(out[1]);
    return 0.0;
  }
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]), close(out[1]);
    if (int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, STDERR_FILENO);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  FILE* p = fdopen(out[0], "r");
  double ms = 0.0;
  if (p) {
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
      const char* m = std::strstr(line, "median ");
      if (m) ms = std::atof(m + 7);
    }
    std::fclose(p);
  } else {
    close(out[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ms;
}

inline unsigned all_threads() {
  return std::max(1u, std::thread::hardware_concurrency());
}

// LP_NUM_THREADS for a GL peer at a thread count; none at every core.
inline std::vector<std::string> gl_threads_env(unsigned threads) {
  if (threads == all_threads()) return {};
  return {"LP_NUM_THREADS=" + std::to_string(threads)};
}

inline double gl_frame_ms(unsigned threads) {
  return run_peer("gl_frame", {threads == 1 ? "40" : "150"}, gl_threads_env(threads));
}

inline double pixman_frame_ms(unsigned threads) {
  return run_peer("pixman_frame", {"80", std::to_string(threads)});
}

// A memcpy moving as many bytes as the frame must read and write (half of
// them read, half written), split across threads that wait on one barrier,
// as a frame's workers would.
class Memcpy {
 public:
  Memcpy(size_t traffic_bytes, unsigned threads)
      : size_(traffic_bytes / 2),
        threads_(threads),
        src_(size_, 1),
        dst_(size_, 0),
        start_(threads + 1),
        done_(threads + 1) {
    for (unsigned i = 0; i < threads_; ++i)
      workers_.emplace_back([this, i] {
        for (;;) {
          start_.arrive_and_wait();
          if (quit_) return;
          size_t a = size_ * i / threads_, b = size_ * (i + 1) / threads_;
          std::memcpy(dst_.data() + a, src_.data() + a, b - a);
          done_.arrive_and_wait();
        }
      });
  }
  ~Memcpy() {
    quit_ = true;
    start_.arrive_and_wait();
    for (auto& t : workers_) t.join();
  }
  void run() {
    start_.arrive_and_wait();
    done_.arrive_and_wait();
  }

 private:
  size_t size_;
  unsigned threads_;
  std::vector<uint8_t> src_, dst_;
  std::barrier<> start_, done_;
  std::atomic<bool> quit_{false};
  std::vector<std::thread> workers_;
};

struct Round {
  double device = 0, pixman = 0, gl = 0, copy = 0;
};

// The memcpy yardstick moves the frame's traffic, which (21 MB for the
// picture-tool frame) fits the 32 MB last-level cache: after the first
// round it measures the cache's bandwidth, not the memory's. The second
// yardstick copies 512 MB, far beyond any cache, and is scaled to the same
// traffic: what the frame's bytes would cost if each came from memory.
constexpr size_t kBeyondCacheBytes = size_t{512} << 20;

// Interleaves the device's frame with the peers and the memcpy, rounds
// times, and prints the medians and the ratios the goals are stated in;
// answers the device's median time. threads 0 is the device's default
// count, shown as default_threads.
inline double compare(const char* name, unsigned threads, unsigned all_threads, size_t traffic_bytes,
                      const std::function<double()>& device_ms, int rounds = 3,
                      unsigned default_threads = 0) {
  const unsigned n = threads ? threads : default_threads;
  std::vector<double> dev, pix, gl, cpy, big, r_pix, r_gl, r_cpy, r_big;
  Memcpy copy(traffic_bytes, n);
  Memcpy beyond(kBeyondCacheBytes, n);
  const double scale = static_cast<double>(traffic_bytes) / static_cast<double>(kBeyondCacheBytes);
  for (int r = 0; r < rounds; ++r) {
    Round x;
    x.device = device_ms();
    x.pixman = pixman_frame_ms(n);
    if (n == 1 || n == all_threads) x.gl = gl_frame_ms(n);
    x.copy = time_ms(40, [&] { copy.run(); });
    const double b = time_ms(3, [&] { beyond.run(); }) * scale;
    dev.push_back(x.device);
    cpy.push_back(x.copy);
    big.push_back(b);
    r_cpy.push_back(x.device / x.copy);
    r_big.push_back(x.device / b);
    if (x.pixman > 0) pix.push_back(x.pixman), r_pix.push_back(x.pixman / x.device);
    if (x.gl > 0) gl.push_back(x.gl), r_gl.push_back(x.gl / x.device);
  }
  if (threads)
    std::printf("%-22s %2u threads: device %7.3f ms", name, threads, median(dev));
  else
    std::printf("%-22s default (%u): device %7.3f ms", name, n, median(dev));
  if (!pix.empty()) std::printf(" | pixman %7.3f ms, %.2fx faster (goal 3)", median(pix), median(r_pix));
  if (!gl.empty())
    std::printf(" | gl %7.3f ms, %.2fx faster (goal %s)", median(gl), median(r_gl), n == 1 ? "15" : "8");
  std::printf(" | memcpy in cache %6.3f ms, device/memcpy %.2f (goal 2 at the default count)", median(cpy),
              median(r_cpy));
  std::printf(" | memcpy beyond cache %6.3f ms, device/that %.2f\n", median(big), median(r_big));
  std::fflush(stdout);
  return median(dev);
}

inline double load_average() {
  double l = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = 0;
    std::fclose(f);
  }
  return l;
}

}  // namespace frame_peers
