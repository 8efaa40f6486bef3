// The cross-validation log: the solves of a fold become one summary line,
// everything else passes in order.
#include "cli/cvlog.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace svmtarn;

namespace {

// Keeps every text given to the sink with its level, in order of arrival, so a test can check the
// order across levels as well as the wording.
struct Captured {
  std::vector<std::pair<LogLevel, std::string>> said;
  // Joins the Info texts without separators, so a comparison does not depend on how the log cut
  // its output into calls.
  std::string info() const {
    std::string s;
    for (const auto& [level, text] : said)
      if (level == LogLevel::Info) s += text;
    return s;
  }
};

// The sink holds the bare pointer, so `c` must outlive the returned log and any log built on it.
// `progress` is set so that a test can see the flag carried over to the wrapping log.
Log capture(Captured* c) {
  Log log;
  log.sink = [c](LogLevel level, const std::string& text) { c->said.emplace_back(level, text); };
  log.progress = true;
  return log;
}

// What one solve of the library says (a converged one, or one at the limit).
std::string solve(int iterations, const char* precision, bool optimal = true) {
  // Each solve repeats the option line; the tests expect it in the output once, not once per
  // solve.
  std::string s = "Setting up options\nOPTION: Set Iteration Limit to 50\n";
  s += " Itn\tpObj\t    dObj       AlphaP\t AlphaD     relGap\txib\t  xic\n";
  for (int i = 1; i <= iterations; ++i) {
    char row[120];
    std::snprintf(row, sizeof row, "%3d %11.4e %11.4e   %5.2e  %5.2e  %9.2e %9.2e %9.2e\n", i, -1.0, -2.0,
                  0.99, 0.99, 0.1, 1e-3, 1e-4);
    s += row;
  }
  // A solve at the limit has neither the "Opt Sol" line nor the closing objective values, so its
  // end shows only in this line.
  if (!optimal) return s + "\nExcess Iters Limit: (rel precision " + precision + ").\n";
  s += "Stopped: the certificate's relative precision " + std::string(precision) +
       " is below the tolerance 0.001 (relGap need not be).\n";
  s += "\nOpt Sol -2.92778120e+00 found after " + std::to_string(iterations) + " iters (rel precision " +
       precision + ").\n";
  return s + "\nObjective values from final SVM solve:\nPrimal obj: 2.9\tDual obj: 2.8\tPrecision: 1e-4\n";
}

// Fold 1 takes 10, 7 and 8 iterations, hence "7 to 10", and its largest precision, 6.154e-04, is
// the one reported.
TEST(CrossValidationLog, FoldsSummariseTheirSolves) {
  Captured c;
  const Log log = crossValidationLog(capture(&c));
  std::string fold1 = "\nFold 1 of 2: training on 100 points, testing on 50\n";
  fold1 += "Partial Cholesky factorization complete: 0 remaining\n";
  fold1 += "3 classes: one versus the rest, 3 solves on one feature matrix\n";
  fold1 += "\nClass 1 versus the rest\n" + solve(10, "2.175e-04");
  fold1 += "\nClass 2 versus the rest\n" + solve(7, "6.154e-04");
  fold1 += "\nClass 3 versus the rest\n" + solve(8, "4.038e-04");
  fold1 += "Fold 1 of 2 accuracy: 0.960000 (48 of 50)\n";
  std::string fold2 = "\nFold 2 of 2: training on 100 points, testing on 50\n";
  fold2 += "3 classes: one versus the rest, 3 solves on one feature matrix\n";
  fold2 += "\nClass 1 versus the rest\n" + solve(9, "1.000e-04");
  // This solve ran to the limit of 50, so its 50 iterations and its 3.000e-02 stay out of the
  // figures: the two optimal solves give "after 9 iterations" and at most 9.00e-04.
  fold2 += "\nClass 2 versus the rest\n" + solve(50, "3.000e-02", false);
  fold2 += "\nClass 3 versus the rest\n" + solve(9, "9.000e-04");
  fold2 += "Fold 2 of 2 accuracy: 0.940000 (47 of 50)\n\nCross-validation accuracy: 0.950000\n";
  // Texts arrive in pieces that do not follow the lines.
  const std::string all = fold1 + fold2;
  // Seven characters at a time split lines and numbers anywhere, so the log has to put lines
  // together across calls before it can recognise them.
  for (size_t i = 0; i < all.size(); i += 7) log.sink(LogLevel::Info, all.substr(i, 7));

  // The option line and the "3 classes" line appear under fold 1 only, although fold 2 sends them
  // again.
  EXPECT_EQ(c.info(),
            "\nFold 1 of 2: training on 100 points, testing on 50\n"
            "Partial Cholesky factorization complete: 0 remaining\n"
            "3 classes: one versus the rest, 3 solves on one feature matrix\n"
            "OPTION: Set Iteration Limit to 50\n"
            "Fold 1 of 2: 3 solves optimal after 7 to 10 iterations (precision at most 6.15e-04)\n"
            "Fold 1 of 2 accuracy: 0.960000 (48 of 50)\n"
            "\nFold 2 of 2: training on 100 points, testing on 50\n"
            "Fold 2 of 2: 2 of 3 solves optimal after 9 iterations (precision at most 9.00e-04); 1 at the "
            "iteration limit\n"
            "Fold 2 of 2 accuracy: 0.940000 (47 of 50)\n"
            "\nCross-validation accuracy: 0.950000\n");
}

// With a single solve per fold the summary names no count of solves and gives one precision
// instead of a maximum.
TEST(CrossValidationLog, BinarySolveAndOtherLevelsInOrder) {
  Captured c;
  const Log log = crossValidationLog(capture(&c));
  EXPECT_TRUE(log.progress);
  log.sink(LogLevel::Info, "\nFold 1 of 5: training on 216 points, testing on 54\n" + solve(12, "3.100e-04"));
  log.sink(LogLevel::Progress, "Feature rows: 40%\n");
  // An unfinished line must not be held back: it has to come out before the warning that follows
  // it, and "done" later completes it.
  log.sink(LogLevel::Info, "Reading labels ... ");
  log.sink(LogLevel::Warning, "Warning: something to doubt\n");
  log.sink(LogLevel::Info, "done\nFold 1 of 5 accuracy: 0.833333 (45 of 54)\n");

  // The pairs are compared call by call, so this also fixes where the output is cut. The summary
  // comes just before the accuracy line, not at the point where the solve ended.
  const std::vector<std::pair<LogLevel, std::string>> expected = {
      {LogLevel::Info, "\nFold 1 of 5: training on 216 points, testing on 54\n"},
      {LogLevel::Info, "OPTION: Set Iteration Limit to 50\n"},
      {LogLevel::Progress, "Feature rows: 40%\n"},
      {LogLevel::Info, "Reading labels ... "},
      {LogLevel::Warning, "Warning: something to doubt\n"},
      {LogLevel::Info, "done\n"},
      {LogLevel::Info, "Fold 1 of 5: optimal after 12 iterations (precision 3.10e-04)\n"},
      {LogLevel::Info, "Fold 1 of 5 accuracy: 0.833333 (45 of 54)\n"},
  };
  EXPECT_EQ(c.said, expected);
}

}  // namespace
