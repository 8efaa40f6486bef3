// Text reader speed (not a test): writes generated data files and times
// readProblem on them against floors measured on the same bytes.
//
//   read_bench gen-sparse FILE MEGABYTES   sparse text, about that size
//   read_bench gen-dense FILE MEGABYTES    dense text (every feature present)
//   read_bench read FORMAT FILE            FORMAT sl or sld: seconds of readProblem
//   read_bench floor-read FILE             seconds of reading the bytes
//   read_bench floor-parse FILE            seconds of reading the bytes and
//                                          parsing every number with from_chars
//
// Each timing prints "seconds megabytes", in processor seconds. The generated numbers are as real
// data hold them: six significant digits, signs and exponents varied.
#include <time.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "data/problem.h"

namespace {

using svmtarn::Problem;
using svmtarn::ReadSettings;

// Processor seconds of the process: the figures hold on a machine that
// other work shares (the reads run on one thread).
double seconds() {
  timespec t;
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// A value with six significant digits, a random sign and a decimal exponent
// between -5 and 4; one in eight is a small whole number.
class ValueText {
 public:
  explicit ValueText(std::mt19937_64* rng) : rng_(rng) {}
  int write(char* out) {
    if ((*rng_)() % 8 == 0) return std::snprintf(out, 32, "%d", static_cast<int>((*rng_)() % 10));
    const double mantissa = 1.0 + 9.0 * unit_(*rng_);
    const int exponent = static_cast<int>((*rng_)() % 10) - 5;
    const double v = ((*rng_)() % 2 ? -1.0 : 1.0) * mantissa * std::pow(10.0, exponent);
    return std::snprintf(out, 32, "%.6g", v);
  }

 private:
  std::mt19937_64* rng_;
  std::uniform_real_distribution<double> unit_{0.0, 1.0};
};

int generate(bool sparse, const char* file, double megabytes) {
  std::FILE* fp = std::fopen(file, "w");
  if (!fp) return 1;
  std::mt19937_64 rng(20261214);
  ValueText value(&rng);
  const long long target = static_cast<long long>(megabytes * 1e6);
  constexpr int kFeatures = 100000;  // sparse: features of the file, about 40 present a line
  constexpr int kDense = 120;        // dense: features of a line
  std::vector<char> line(1 << 16);
  long long written = 0;
  while (written < target) {
    int at = std::snprintf(line.data(), 8, "%s", rng() % 2 ? "+1" : "-1");
    if (sparse) {
      const int present = 20 + static_cast<int>(rng() % 41);
      int index = 0;
      for (int k = 0; k < present; ++k) {
        index += 1 + static_cast<int>(rng() % (2 * kFeatures / present));
        if (index > kFeatures) break;
        at += std::snprintf(line.data() + at, 16, " %d:", index);
        at += value.write(line.data() + at);
      }
    } else {
      for (int j = 1; j <= kDense; ++j) {
        at += std::snprintf(line.data() + at, 16, " %d:", j);
        at += value.write(line.data() + at);
      }
    }
    line[at++] = '\n';
    std::fwrite(line.data(), 1, static_cast<size_t>(at), fp);
    written += at;
  }
  return std::fclose(fp) == 0 ? 0 : 1;
}

long long fileBytes(const char* file) {
  std::FILE* fp = std::fopen(file, "rb");
  if (!fp) return -1;
  std::fseek(fp, 0, SEEK_END);
  const long long bytes = std::ftell(fp);
  std::fclose(fp);
  return bytes;
}

// Reads the file in blocks; with `parse` every number in it (the tokens
// between blanks, colons and line ends) goes through from_chars.
int floorRun(const char* file, bool parse) {
  const double t0 = seconds();
  std::FILE* fp = std::fopen(file, "rb");
  if (!fp) return 1;
  constexpr size_t kBlock = size_t(1) << 20;
  const auto buf = std::make_unique<char[]>(kBlock + 64);
  size_t kept = 0;
  double sum = 0.0;
  long long numbers = 0;
  size_t got;
  while ((got = std::fread(buf.get() + kept, 1, kBlock - kept, fp)) > 0 || kept > 0) {
    const size_t end = kept + got;
    size_t stop = end;
    if (got > 0)  // the bytes after the last line end wait for the next block
      while (stop > 0 && buf[stop - 1] != '\n') --stop;
    if (parse) {
      const char* p = buf.get();
      const char* e = buf.get() + stop;
      while (p < e) {
        while (p < e && (*p == ' ' || *p == ':' || *p == '\n')) ++p;
        if (p == e) break;
        if (*p == '+') ++p;  // from_chars takes no plus sign
        double v = 0.0;
        const auto r = std::from_chars(p, e, v);
        if (r.ec != std::errc()) return 2;
        sum += v;
        ++numbers;
        p = r.ptr;
      }
    }
    kept = end - stop;
    std::memmove(buf.get(), buf.get() + stop, kept);
    if (got == 0) break;
  }
  std::fclose(fp);
  const double t = seconds() - t0;
  std::printf("%.4f %.2f\n", t, static_cast<double>(fileBytes(file)) / 1e6);
  std::fprintf(stderr, "%lld numbers (sum %g)\n", numbers, sum);
  return 0;
}

int readRun(const char* format, const char* file) {
  ReadSettings read;
  read.inputFormat =
      std::strcmp(format, "sld") == 0 ? svmtarn::kFormatSVMlightDense : svmtarn::kFormatSVMlight;
  const double t0 = seconds();
  const Problem p = svmtarn::readProblem(file, read);
  const double t = seconds() - t0;
  std::printf("%.4f %.2f\n", t, static_cast<double>(fileBytes(file)) / 1e6);
  std::fprintf(stderr, "%ld points of %ld features, %s\n", static_cast<long>(p.n), static_cast<long>(p.m),
               p.indptr ? "sparse rows" : "dense rows");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "gen-sparse" || mode == "gen-dense") && argc == 4)
    return generate(mode == "gen-sparse", argv[2], std::atof(argv[3]));
  if (mode == "read" && argc == 4) return readRun(argv[2], argv[3]);
  if ((mode == "floor-read" || mode == "floor-parse") && argc == 3)
    return floorRun(argv[2], mode == "floor-parse");
  std::fprintf(
      stderr,
      "usage: read_bench gen-sparse|gen-dense FILE MB | read sl|sld FILE | floor-read|floor-parse FILE\n");
  return 1;
}
