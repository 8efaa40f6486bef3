#include "cli/optionfile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ipm/GlobalOpt.h"
#include "util/log.h"
#include "util/parutil.h"
#include "util/textformat.h"

namespace svmtarn {

namespace {

constexpr int kReadChars = 998;  // characters taken by one read of a line

enum class Kind { Number, Integer, Switch };

// What each keyword takes, for the checks the solver leaves to the reader
// (integers, switches) and for the refusal's account of the allowed values.
struct KeywordRule {
  const char* keyword;
  Kind kind;
  const char* allowed;
};

const KeywordRule kRules[] = {
    {"ITER_LIMIT", Kind::Integer, "an integer of at least 1"},
    {"CONV_TOL", Kind::Number, "a number above 0"},
    {"FORCE_FEAS", Kind::Switch, "0 (off) or 1 (on)"},
    {"DET_NUM_PROB", Kind::Switch, "0 (off) or 1 (on)"},
    {"CURE_NUM_PROB", Kind::Switch, "0 (off) or 1 (on)"},
    {"INIT_REGXY", Kind::Number, "a number above 0"},
    {"RO_REG", Kind::Number, "a number above 0"},
    {"DEF_PDREGTH", Kind::Number, "a number above 0"},
    {"ALWAYS_HOC", Kind::Switch, "0 (off) or 1 (on)"},
    {"WEIGHTED_HOC", Kind::Integer, "an integer of at least 0; above 9 counts as 9"},
    {"USE_SPARSE_SCHUR", Kind::Switch, "0 (off) or 1 (on)"},
    {"START_BOX", Kind::Number, "a number from 0 to 0.5"},
    {"STEP_FRAC", Kind::Number, "a number above 0 and below 1"},
    {"MAX_CORR", Kind::Integer, "an integer of at least 1; above 20 counts as 20"},
    {"STOP_RULE", Kind::Integer, "0, 1 or 2"},
    {"CENTRING", Kind::Integer, "0, 1, 2 or 3"},
};

const KeywordRule* ruleOf(const std::string& keyword) {
  for (const KeywordRule& r : kRules)
    if (keyword == r.keyword) return &r;
  return nullptr;
}

// Whether the solver has the keyword at all (applied to a scratch record, silently).
bool solverKeyword(const std::string& keyword) {
  const Log silent{};
  LogScope scope(silent);
  GlobalOpt scratch;
  try {
    return ApplyGlobalOptKeyword(&scratch, keyword.c_str(), 1.0) == 1;
  } catch (const TarnError&) {
    return true;
  }
}

bool isBlank(char c) { return c != 0 && static_cast<unsigned char>(c) <= 32; }

// `text` without the blanks (and line ends) around it.
std::string trimmed(const char* text) {
  while (isBlank(*text)) ++text;
  size_t n = std::strlen(text);
  while (n > 0 && isBlank(text[n - 1])) --n;
  return std::string(text, n);
}

// `text` as one finite number, or false.
bool finiteNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(*value);
}

}  // namespace

std::vector<SolverOption> readOptionFile(const char* path) {
  std::vector<SolverOption> options;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "r"), std::fclose);
  if (!file) return options;
  FILE* f = file.get();
  char buf[kReadChars + 1];
  bool continuation = false;  // the previous read ended inside an overlong line
  long lineNumber = 0;
  while (std::fgets(buf, sizeof buf, f)) {
    const size_t len = std::strlen(buf);
    const bool complete = (len > 0 && buf[len - 1] == '\n') || std::feof(f);
    const bool skip = continuation;
    continuation = !complete;
    if (skip) continue;  // remainder of an overlong line
    ++lineNumber;
    // The first word, then the rest of the line.
    const char* p = buf;
    while (isBlank(*p)) ++p;
    const char* wordEnd = p;
    while (*wordEnd && !isBlank(*wordEnd)) ++wordEnd;
    const std::string keyword(p, wordEnd);
    if (keyword.empty() || !solverKeyword(keyword)) continue;
    const std::string text = trimmed(wordEnd);
    const KeywordRule* rule = ruleOf(keyword);
    double v = 0.0;
    bool ok = finiteNumber(text, &v);
    if (ok && rule && rule->kind != Kind::Number) ok = v == std::floor(v);
    if (ok && rule && rule->kind == Kind::Switch) {
      ok = v == 0.0 || v == 1.0;
      if (ok && v == 0.0) continue;  // off, as without the line
    }
    std::string why = ok ? solverOptionProblem(keyword.c_str(), v) : std::string();
    if (!ok || !why.empty()) {
      if (rule) why = rule->allowed;
      if (why.empty()) why = "a number";
      tarnFail(stderr, 1,
               formatText("svmtarn: bad value for %s on line %ld of %s: \"%s\" (%s)\n", keyword.c_str(),
                          lineNumber, path, text.c_str(), why.c_str()),
               false);
    }
    options.emplace_back(keyword, v);
  }
  return options;
}

}  // namespace svmtarn
