// Downloads a list of files through the updater's download service, one after another on one
// thread (as the install worker does), and prints the wall time in seconds.
// Usage: download_bench BASE_URL NAMES_FILE OUTPUT_FOLDER [RATE_LIMIT_BYTES_PER_SECOND]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "url_download.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s BASE_URL NAMES_FILE OUTPUT_FOLDER [RATE_LIMIT]\n", argv[0]);
    return 2;
  }
  DownloadOptions options;
  if (argc == 5) options.rate_limit = std::strtoull(argv[4], nullptr, 10);
  const std::string base_url = argv[1];
  const std::string output = argv[3];
  std::ifstream names(argv[2]);
  const auto start = std::chrono::steady_clock::now();
  std::string name;
  while (std::getline(names, name)) {
    const std::string url = base_url + name;
    const std::string file = output + "/" + name;
    if (Result<void> fetched = download_url_to_file(url, file, nullptr, options); !fetched) {
      std::fprintf(stderr, "download of %s failed: %s\n", url.c_str(),
                   fetched.error().message.c_str());
      return 1;
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%.3f\n", elapsed.count());
  return 0;
}
