// Test mode on files whose labels the model does not know (unlabelled data,
// a class it was not trained on, NaN): every point is predicted, the accuracy
// counts the known labels only, and one warning says how many were left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using Relabel = std::map<std::string, std::string>;  // first token of a line -> new label

// The fixture with every line's label replaced as `relabel` says.
std::string relabelled(const std::string& text, const Relabel& relabel) {
  // Only the first token changes and the rest of the line is copied with its blank, so points and
  // their order survive. Tokens missing from the map stay as they are. Every line needs a blank:
  // without one, substr(npos) throws.
  std::istringstream in(text);
  std::string out, line;
  while (std::getline(in, line)) {
    const size_t blank = line.find(' ');
    const auto to = relabel.find(line.substr(0, blank));
    out += (to == relabel.end() ? line.substr(0, blank) : to->second) + line.substr(blank) + "\n";
  }
  return out;
}

// Goes through strtod because stream extraction into a double does not accept "nan", and reading
// would stop at the first such label. A token that is no number becomes 0, so the count still
// equals the number of tokens.
std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  for (std::string token; in >> token;) v.push_back(std::strtod(token.c_str(), nullptr));
  return v;
}

// NAN for a missing key makes any later EXPECT_EQ or EXPECT_NEAR on it fail, so a lost report line
// cannot pass unnoticed.
double valueAfter(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? NAN : std::strtod(text.c_str() + at + key.size(), nullptr);
}

// Both maps are applied to the same fixture, so training and test files hold the same points and
// differ in labels only. An empty map keeps the fixture's labels. `known` has to list the labels
// as they read after `train` is applied, in ascending order, since the test compares the whole
// vector with {-1, 1}.
struct LabelCase {
  const char* name;
  const char* fixture;
  Relabel train;              // labels of the training file
  Relabel test;               // labels of the test file
  std::vector<double> known;  // the model's labels
  const char* warning;        // expected on standard error, or "" for none
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class UnknownLabels : public testing::TestWithParam<LabelCase> {};

// Trains on one relabelling, tests on the other, then recounts the accuracy from the label file
// the run wrote and compares it with the report. The counts come from the run's own predictions,
// so the test checks the bookkeeping and not how good the model is.
TEST_P(UnknownLabels, PredictsEveryPointAndCountsOnlyKnownLabels) {
  const LabelCase& c = GetParam();
  e2e::ScratchDir dir;
  const std::string original = e2e::readFile(e2e::fixturePath(c.fixture));
  dir.write("train", relabelled(original, c.train));
  const std::string test = relabelled(original, c.test);
  dir.write("test", test);
  e2e::RunResult t = e2e::runSvmtarn({"-sl", "-c", "10", "train"}, dir.path());
  ASSERT_EQ(t.status, 0) << t.out << t.err;
  e2e::RunResult r =
      e2e::runSvmtarn({"-sl", "-test", "-o", "train.model", "-to", "f", "-tl", "l", "test"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // The true labels come from the text just written, in file order, so truth[i] and predicted[i]
  // belong to the same point.
  const std::vector<double> truth = numbers([&] {
    std::istringstream in(test);
    std::string labels, line;
    while (std::getline(in, line)) labels += line.substr(0, line.find(' ')) + "\n";
    return labels;
  }());
  const std::vector<double> predicted = numbers(e2e::readFile(dir.file("l")));
  const int n = static_cast<int>(truth.size());
  ASSERT_EQ(static_cast<int>(predicted.size()), n);
  EXPECT_EQ(static_cast<int>(numbers(e2e::readFile(dir.file("f"))).size()), n);

  int known = 0, right = 0;
  std::map<double, std::pair<int, int>> perClass;  // label -> points, correct
  for (int i = 0; i < n; ++i) {
    EXPECT_NE(std::find(c.known.begin(), c.known.end(), predicted[i]), c.known.end()) << i;
    // NaN equals nothing, itself included, so a NaN label is never found and is skipped as
    // unknown. This also keeps NaN out of perClass, where it would break the map's key ordering.
    if (std::find(c.known.begin(), c.known.end(), truth[i]) == c.known.end()) continue;
    ++known;
    right += predicted[i] == truth[i];
    ++perClass[truth[i]].first;
    perClass[truth[i]].second += predicted[i] == truth[i];
  }
  // The report's point count covers unknown labels as well; only the accuracy figures leave them
  // out.
  EXPECT_EQ(valueAfter(r.out, "Number data points:\t"), n) << r.out;
  if (*c.warning) {
    EXPECT_NE(r.err.find(std::string("Warning: ") + c.warning +
                         "; they are predicted but left out of the accuracy.\n"),
              std::string::npos)
        << r.err;
  } else {
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
  }
  // Returning here also avoids dividing by known = 0 below. The two unlabelled-data cases end this
  // way.
  if (known == 0) {
    EXPECT_EQ(r.out.find("Accuracy"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("No point has a label the model knows: no accuracy to report.\n"), std::string::npos)
        << r.out;
    return;
  }
  // Errors are counted among known labels only. With the -1/+1 model on 0/1 labels, "1" parses to
  // the same value as "+1", so 120 points count and the 150 labelled 0 do not.
  EXPECT_EQ(valueAfter(r.out, "Number misclassified:\t"), known - right) << r.out;
  EXPECT_NEAR(valueAfter(r.out, "Accuracy:            \t"), static_cast<double>(right) / known, 1e-6)
      << r.out;
  // Per-class lines are checked only for models with labels other than -1 and +1.
  const bool plusMinus = c.known == std::vector<double>{-1, 1};
  for (const auto& [label, counts] : perClass) {
    if (plusMinus) break;
    std::ostringstream line;
    // The closing tab ends the number, so "correct 5" cannot match inside "correct 50".
    line << "Class " << label << ":\tpoints " << counts.first << "\tcorrect " << counts.second << "\t";
    EXPECT_NE(r.out.find(line.str()), std::string::npos) << line.str() << "\n" << r.out;
  }
}

// Keys are the label tokens as spelled in heart_scale, plus sign included, because the lookup
// compares text and not values.
const Relabel kZeroOne = {{"+1", "1"}, {"-1", "0"}};

// A label of 0 plays two parts. To the -1/+1 and iris models it is unknown, while the 0/1 model
// has it as a class, so a file of all zeros there must give no warning and count all its points.
// In the last case 50 iris points keep label 1 and the other 100 become nan or 7, so the accuracy
// rests on those 50.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnknownLabels,
    testing::Values(LabelCase{"PlusMinusModelOnZeroOneLabels",
                              "data/heart_scale",
                              {},
                              kZeroOne,
                              {-1, 1},
                              "150 of 270 points have labels the model does not know (0)"},
                    LabelCase{"PlusMinusModelOnUnlabelledData",
                              "data/heart_scale",
                              {},
                              {{"+1", "0"}, {"-1", "0"}},
                              {-1, 1},
                              "270 of 270 points have labels the model does not know (0)"},
                    LabelCase{"ZeroOneModelOnAnUnseenLabel",
                              "data/heart_scale",
                              kZeroOne,
                              {{"+1", "1"}, {"-1", "2"}},
                              {0, 1},
                              "150 of 270 points have labels the model does not know (2)"},
                    LabelCase{"ZeroOneModelOnAllZeroLabels",
                              "data/heart_scale",
                              kZeroOne,
                              {{"+1", "0"}, {"-1", "0"}},
                              {0, 1},
                              ""},
                    LabelCase{"IrisModelOnUnlabelledData",
                              "train/iris.txt",
                              {},
                              {{"1", "0"}, {"2", "0"}, {"3", "0"}},
                              {1, 2, 3},
                              "150 of 150 points have labels the model does not know (0)"},
                    LabelCase{"IrisModelOnNanAndUnseenLabels",
                              "train/iris.txt",
                              {},
                              {{"2", "nan"}, {"3", "7"}},
                              {1, 2, 3},
                              "100 of 150 points have labels the model does not know (nan, 7)"}),
    [](const testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

}  // namespace
