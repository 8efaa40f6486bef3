// Synthetic training data for the training benchmark.
//
//   train_bench <points> <features> <output file> [seed]
//
// Writes a dense SVMlight file (every feature present) of two overlapping
// Gaussian classes: class +1 centred at +0.5 and class -1 at -0.5 in every
// feature, unit variance, about 60% of the points positive. The classes
// overlap, so the hinge loss is active on a sizeable share of the points, as
// in real data.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <points> <features> <output file> [seed]\n", argv[0]);
    return 1;
  }
  const long points = std::strtol(argv[1], nullptr, 10);
  const int features = static_cast<int>(std::strtol(argv[2], nullptr, 10));
  const unsigned seed = argc > 4 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)) : 12345u;
  if (points <= 0 || features <= 0 || features > 2500) {
    std::fprintf(stderr, "points must be positive and features between 1 and 2500\n");
    return 1;
  }
  std::FILE* out = std::fopen(argv[3], "w");
  if (!out) {
    std::fprintf(stderr, "cannot create %s\n", argv[3]);
    return 1;
  }
  std::vector<char> buffer(1 << 20);
  std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());

  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::bernoulli_distribution positive(0.6);
  for (long i = 0; i < points; ++i) {
    const bool pos = positive(rng);
    std::fputs(pos ? "+1" : "-1", out);
    const double centre = pos ? 0.5 : -0.5;
    for (int j = 0; j < features; ++j) {
      std::fprintf(out, " %d:%.6g", j + 1, centre + noise(rng));
    }
    std::fputc('\n', out);
  }
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "error writing %s\n", argv[3]);
    return 1;
  }
  return 0;
}
