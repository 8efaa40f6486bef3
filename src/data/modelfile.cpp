#include "data/modelfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "util/alloc.h"
#include "util/atomicout.h"
#include "util/fileptr.h"
#include "util/log.h"
#include "util/parutil.h"
#include "util/textformat.h"

namespace svmtarn {

namespace {

const char* const kUnit = "modelfile";

// Largest number of classes a model file may name.
constexpr int kMaxModelClasses = 65536;

const char* nameOf(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// Reads the data lines of a model file: comment lines ("#" first) are
// skipped, the end of the file stops the run, and every malformed value is
// refused with the file name and line number.
class ModelReader {
 public:
  ModelReader(FILE* fp, const char* name) : fp_(fp), name_(name) {}

  // Splits the next data line, which holds `what`, into tokens (blanks,
  // tabs, CR, LF); the end of the file instead is a truncated model file.
  void nextLine(const std::string& what) {
    if (!tryNextLine()) truncated(what);
  }

  // nextLine for line `index` of `count` of a kind (the weight and basis
  // lines), named in the report "<kind> line index of count".
  void nextLine(const char* kind, size_t index, size_t count) {
    if (!tryNextLine()) truncated(formatText("%s %zu of %zu", kind, index, count));
  }

  // nextLine(what) that returns false at the end of the file.
  bool tryNextLine() {
    if (pending_) {
      pending_ = false;
      return true;
    }
    for (;;) {
      if (!readLine()) return false;
      if (!line_.empty() && line_[0] == '#') {
        // The one comment read back: the epsilon of a regression model.
        if (line_.rfind("#Epsilon:", 0) == 0) epsilon_ = std::strtod(line_.c_str() + 9, nullptr);
        continue;
      }
      break;
    }
    // Cut the line in place: every separator becomes a terminator.
    tokens_.clear();
    char* p = line_.data();
    char* const end = p + line_.size();
    // The separators, and a NUL inside the line (as strchr(" \t\r\n", c) finds it).
    auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; };
    while (p < end) {
      while (p < end && separator(*p)) *p++ = '\0';
      if (p == end) break;
      tokens_.push_back(p);
      while (p < end && !separator(*p)) ++p;
    }
    return true;
  }

  // The "#Epsilon:" comment's value, 0 when none was read.
  double epsilon() const { return epsilon_; }

  // The next nextLine(what) returns the current line again.
  void keepLine() { pending_ = true; }

  bool startsWith(const char* word) const { return tokenIs(0, word); }

  // Whether token i is `word`.
  bool tokenIs(size_t i, const char* word) const {
    return tokens_.size() > i && std::strcmp(tokens_[i], word) == 0;
  }

  size_t count() const { return tokens_.size(); }

  void expectCount(size_t n, const char* what) {
    if (tokens_.size() != n) {
      char msg[160];
      std::snprintf(msg, sizeof msg, "expected %zu value%s (%s), found %zu", n, n == 1 ? "" : "s", what,
                    tokens_.size());
      fail(msg);
    }
  }

  int integer(size_t i, const char* what) {
    const char* t = tokens_[i];
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(t, &end, 10);
    if (end == t || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) {
      badValue(t, what);
    }
    return static_cast<int>(v);
  }

  double real(size_t i, const char* what) {
    const char* t = tokens_[i];
    double v = 0.0;
    if (!wholeReal(t, &v)) badValue(t, what);
    return v;
  }

  // Token i as "index:value" (an integer index and a finite value).
  std::pair<long, double> pair(size_t i, const char* what) {
    const char* t = tokens_[i];
    errno = 0;
    char* end = nullptr;
    const long index = std::strtol(t, &end, 10);
    if (end == t || *end != ':' || errno == ERANGE) badValue(t, what);
    double value = 0.0;
    if (!wholeReal(end + 1, &value)) badValue(t, what);
    return {index, value};
  }

  // Whether all of t is a finite number, into *v. A value written in
  // decimal (the form every writer of model files gives) is read by
  // from_chars, as strtod reads it; strtod reads every other form or refuses
  // it.
  static bool wholeReal(const char* t, double* v) {
    const char* end = t + std::strlen(t);
    const auto r = std::from_chars(t, end, *v);
    if (r.ec == std::errc() && r.ptr == end && std::isfinite(*v)) return true;
    char* stop = nullptr;
    *v = std::strtod(t, &stop);
    return stop != t && *stop == '\0' && std::isfinite(*v);
  }

  [[noreturn]] void truncated(const std::string& what) {
    tarnFail(
        stdout, -1,
        formatText("Malformed model file %s: it ends after line %ld, where %s should follow.\nNot enough "
                   "data to read.\n",
                   name_, lineNo_, what.c_str()));
  }

  [[noreturn]] void fail(const char* msg) {
    tarnFail(stdout, -1, formatText("Malformed model file %s, line %ld: %s\n", name_, lineNo_, msg));
  }

 private:
  [[noreturn]] void badValue(const char* token, const char* what) {
    std::string msg = "\"" + std::string(token).substr(0, 40) + "\" is not a valid " + what;
    fail(msg.c_str());
  }

  // One line of any length, without its line feed; false at end of file.
  bool readLine() {
    line_.clear();
    char buf[4096];
    bool any = false;
    while (std::fgets(buf, sizeof buf, fp_)) {
      any = true;
      size_t len = std::strlen(buf);
      if (len > 0 && buf[len - 1] == '\n') {
        line_.append(buf, len - 1);
        ++lineNo_;
        return true;
      }
      line_.append(buf, len);
    }
    if (any) ++lineNo_;
    return any;
  }

  FILE* fp_;
  const char* name_;
  long lineNo_ = 0;
  bool pending_ = false;
  double epsilon_ = 0.0;
  std::string line_;
  std::vector<char*> tokens_;  // into line_
};

// Growth of the value arrays follows the data actually read, so a hostile
// count cannot cause a huge allocation before the file runs out.
constexpr size_t kReserveCap = size_t{1} << 20;

size_t capped(size_t want) { return want < kReserveCap ? want : kReserveCap; }

}  // namespace

int writeModelFile(const SvmModel* model, const std::string& modelFile, const ModelFileNotes& notes) {
  const char* file = nameOf(modelFile);
  if (!file) tarnVariableFailure(kUnit, __LINE__, "modelFile", 12);
  TARN_CHECK(model, "model");
  logInfo("Writing to file: %s\n", file);
  AtomicOutput out(file);
  if (!out.ok()) {
    logPrintf(LogLevel::Message, "Cannot write model file %s: %s\n", file, out.reason().c_str());
    return -1;
  }
  writeModelStream(model, out.file(), notes);
  if (!out.commit()) {
    logPrintf(LogLevel::Message, "Cannot write model file %s: %s\n", file, out.reason().c_str());
    return -1;
  }
  return 0;
}

namespace {

// `line` and a line feed.
void putLine(std::string& line, FILE* f) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), f);
}

}  // namespace

void writeModelStream(const SvmModel* model, FILE* f, const ModelFileNotes& notes) {
  TARN_CHECK(model && f, "model && f");
  const int r = model->rank;
  const int m = model->sizeFeatures;
  TARN_CHECK(r >= 0 && static_cast<size_t>(r) <= model->w.size(), "model->w");
  std::fprintf(f, "#SVM model file for data file %s\n", model->dataFile.c_str());
  std::fprintf(f, "#Input features:\t%d\n", m);
  const KernelSettings& kernel = model->kernel;
  std::fprintf(f, "#Kernel:\t%d\t%d\t%g\n", kernel.kernelType, kernel.kernelDegree, kernel.kernelParam);
  std::fprintf(f, "#Rank of approximation:\t%d\n", r);
  std::fprintf(f, "#Lambda:\t%g\n", notes.penalty);
  std::fprintf(f, "#Tolerance:\t%g\n", notes.tolerance);
  std::fprintf(f, "#W bound limit:\t%g\n", notes.wBound);
  const bool regression = model->svmType == kSvmEpsilonRegression;
  if (regression) {
    TARN_CHECK(model->labels.empty() && model->k == 2, "a regression model has no classes");
    std::fprintf(f, "#Epsilon:\t%g\n", model->epsilon);
    std::fprintf(f, "%d\tregression\t%16.10g\n", r, model->w0);
  } else {
    std::fprintf(f, "%d\t%d\t%16.10g\n", r, model->k, model->w0);
  }
  std::fprintf(f, "%d\t%d\t%d\t%16.10g\n", m, kernel.kernelType, kernel.kernelDegree, kernel.kernelParam);
  const int k = model->k;
  std::string line;  // a line of values, written at once
  if (!model->labels.empty()) {
    TARN_CHECK(model->labels.size() == static_cast<size_t>(k), "model->labels.size() == model->k");
    std::fputs("labels", f);
    for (double label : model->labels) std::fprintf(f, "\t%.17g", label);
    std::fputc('\n', f);
  }
  if (k > 2) {
    TARN_CHECK(model->biases.size() == static_cast<size_t>(k), "model->biases.size() == model->k");
    TARN_CHECK(model->w.size() >= static_cast<size_t>(k) * r, "model->w");
    line = "biases";
    for (double b : model->biases) {
      line += '\t';
      appendValueField(line, b);
    }
    putLine(line, f);
    for (int j = 0; j < r; ++j) {
      line.clear();
      for (int c = 0; c < k; ++c) {
        if (c > 0) line += '\t';
        appendValueField(line, model->w[static_cast<size_t>(c) * r + j]);
      }
      putLine(line, f);
    }
  } else {
    for (int j = 0; j < r; ++j) {
      line.clear();
      appendValueField(line, model->w[j]);
      putLine(line, f);
    }
  }
  if (kernel.kernelType != 0 && !model->sampleIndptr.empty()) {
    // Sparse basis points: "sparse" and the index:value pairs (indices from 1).
    TARN_CHECK(model->sampleIndptr.size() == static_cast<size_t>(r) + 1, "model->sampleIndptr");
    for (int i = 0; i < r; ++i) {
      std::fputs("sparse", f);
      for (std::int64_t t = model->sampleIndptr[i]; t < model->sampleIndptr[i + 1]; ++t)
        std::fprintf(f, "\t%d:%.17g", model->sampleIndices[t] + 1, model->samples[t]);
      std::fputc('\n', f);
    }
  } else if (kernel.kernelType != 0) {
    TARN_CHECK(model->samples.size() >= static_cast<size_t>(r) * static_cast<size_t>(m), "model->samples");
    for (int i = 0; i < r; ++i) {
      const double* s = model->samples.data() + static_cast<size_t>(i) * m;
      line.clear();
      for (int j = 0; j < m; ++j) {
        appendValueField(line, s[j]);
        line += '\t';
      }
      putLine(line, f);
    }
  }
  // Probability sigmoids last: a reader that does not know them stops before.
  if (!model->probA.empty()) {
    const size_t problems = k > 2 ? static_cast<size_t>(k) : 1;
    TARN_CHECK(model->probA.size() == problems && model->probB.size() == problems, "model->probA, probB");
    std::fputs("probA", f);
    for (double a : model->probA) std::fprintf(f, "\t%.17g", a);
    std::fputs("\nprobB", f);
    for (double b : model->probB) std::fprintf(f, "\t%.17g", b);
    std::fputc('\n', f);
  }
}

int readModelFile(const char* filename, SvmModel* model) {
  if (!filename) tarnVariableFailure(kUnit, __LINE__, "filename", 12);
  if (!model) tarnVariableFailure(kUnit, __LINE__, "model", 12);
  // A FIFO or a device would block the read or never end it: only a regular
  // file is a model file. A missing one is reported by the open below.
  struct stat st;
  if (::stat(filename, &st) == 0 && !S_ISREG(st.st_mode))
    tarnFail(stderr, -1, formatText("Cannot read model file %s: not a regular file\n", filename));
  FilePtr fp(std::fopen(filename, "r"));
  if (!fp) {
    const int err = errno;
    logPrintf(LogLevel::Message, "Cannot read model file %s: %s\n", filename, std::strerror(err));
    return -1;
  }
  readModelStream(fp.get(), filename, model);
  return 0;
}

void readModelStream(FILE* fp, const char* filename, SvmModel* model) {
  TARN_CHECK(fp && filename && model, "fp && filename && model");
  ModelReader in(fp, filename);

  in.nextLine("the line of rank, classes and bias");
  in.expectCount(3, "rank, classes, bias");
  model->rank = in.integer(0, "rank");
  // "regression" in place of the classes: an epsilon-regression model.
  model->svmType = in.tokenIs(1, "regression") ? kSvmEpsilonRegression : kSvmClassification;
  model->epsilon =
      model->svmType == kSvmEpsilonRegression && std::isfinite(in.epsilon()) ? in.epsilon() : 0.0;
  model->k = model->svmType == kSvmEpsilonRegression ? 2 : in.integer(1, "number of classes");
  model->w0 = in.real(2, "bias");
  logInfo("#w=:%d\tk=%d\tw0=%g\n", model->rank, model->k, model->w0);
  if (model->rank < 0) in.fail("the rank is negative");

  in.nextLine("the line of features, kernel type, degree and parameter");
  in.expectCount(4, "features, kernel type, degree, parameter");
  model->sizeFeatures = in.integer(0, "feature count");
  KernelSettings& kernel = model->kernel;
  kernel.kernelType = in.integer(1, "kernel type");
  kernel.kernelDegree = in.integer(2, "kernel degree");
  kernel.kernelParam = in.real(3, "kernel parameter");
  logInfo("#f=:%d\tker=%d\tki=%d\tkd=%g\n", model->sizeFeatures, kernel.kernelType, kernel.kernelDegree,
          kernel.kernelParam);
  if (model->sizeFeatures < 1) in.fail("the feature count is not positive");
  if (kernel.kernelType < 0 || kernel.kernelType > 3) in.fail("the kernel type is not 0, 1, 2 or 3");
  // The kernels the basis is built with: a gamma of 0 or below makes the
  // basis kernel matrix singular or meaningless, as a degree below 1 does.
  if ((kernel.kernelType == 1 || kernel.kernelType == 2) && !(kernel.kernelParam > 0.0))
    in.fail("the kernel gamma is not above 0");
  if (kernel.kernelType == 1 && kernel.kernelDegree < 1) in.fail("the polynomial degree is below 1");

  const size_t r = static_cast<size_t>(model->rank);
  const size_t m = static_cast<size_t>(model->sizeFeatures);
  model->labels.clear();
  model->biases.clear();
  // Labels other than -1/+1, and the biases of a multi-class model.
  if (in.tryNextLine()) {
    if (in.startsWith("labels")) {
      if (model->svmType == kSvmEpsilonRegression) in.fail("a regression model has no labels line");
      if (model->k < 2 || model->k > kMaxModelClasses) in.fail("the number of classes is not 2 to 65536");
      in.expectCount(static_cast<size_t>(model->k) + 1, "labels line");
      for (int c = 0; c < model->k; ++c) {
        const double label = in.real(static_cast<size_t>(c) + 1, "label");
        if (c > 0 && !(label > model->labels.back())) in.fail("the labels are not in ascending order");
        pushOrFail(model->labels, label, kUnit, __LINE__, "model->labels");
      }
      if (model->k > 2) {
        in.nextLine("the biases line");
        if (!in.startsWith("biases")) in.fail("expected the biases line of a multi-class model");
        in.expectCount(static_cast<size_t>(model->k) + 1, "biases line");
        for (int c = 0; c < model->k; ++c)
          pushOrFail(model->biases, in.real(static_cast<size_t>(c) + 1, "bias"), kUnit, __LINE__,
                     "model->biases");
      }
    } else {
      in.keepLine();
    }
  }
  // Weight lines: one value each, or one per class for k > 2 (then stored
  // class after class).
  const size_t k = model->biases.empty() ? 1 : static_cast<size_t>(model->k);
  std::vector<double> rows;
  reserveOrFail(rows, capped(r * k), kUnit, __LINE__, "model->w");
  for (size_t j = 0; j < r; ++j) {
    in.nextLine("weight line", j + 1, r);
    in.expectCount(k, k == 1 ? "weight" : "weights of every class");
    for (size_t c = 0; c < k; ++c) pushOrFail(rows, in.real(c, "weight"), kUnit, __LINE__, "model->w");
  }
  if (k == 1) {
    model->w = std::move(rows);
  } else {
    allocOrFail(model->w, k * r, kUnit, __LINE__, "model->w");
    for (size_t j = 0; j < r; ++j)
      for (size_t c = 0; c < k; ++c) model->w[c * r + j] = rows[j * k + c];
  }
  model->samples.clear();
  model->basis.clear();
  model->sampleIndptr.clear();
  model->sampleIndices.clear();
  if (kernel.kernelType != 0) {
    // Basis points: m values a line, or "sparse" and index:value pairs
    // (indices from 1, ascending); every line the same way.
    for (size_t i = 0; i < r; ++i) {
      in.nextLine("basis point", i + 1, r);
      const bool sparse = in.startsWith("sparse");
      if (i == 0 && sparse) model->sampleIndptr.push_back(0);
      if (sparse == model->sampleIndptr.empty()) in.fail("the basis points are both dense and sparse");
      if (!sparse) {
        if (i == 0) reserveOrFail(model->samples, capped(r * m), kUnit, __LINE__, "model->samples");
        in.expectCount(m, "basis point features");
        for (size_t j = 0; j < m; ++j)
          pushOrFail(model->samples, in.real(j, "basis point value"), kUnit, __LINE__, "model->samples");
        continue;
      }
      long previous = 0;
      for (size_t t = 1; t < in.count(); ++t) {
        const auto [index, value] = in.pair(t, "basis point index:value pair");
        if (index <= previous || index > static_cast<long>(m))
          in.fail("the basis point's indices are not ascending from 1 to the feature count");
        previous = index;
        pushOrFail(model->sampleIndices, static_cast<std::int32_t>(index - 1), kUnit, __LINE__,
                   "model->samples");
        pushOrFail(model->samples, value, kUnit, __LINE__, "model->samples");
      }
      pushOrFail(model->sampleIndptr, static_cast<std::int64_t>(model->samples.size()), kUnit, __LINE__,
                 "model->samples");
    }
  }
  // Probability sigmoids, when the model has them: one pair per solved
  // problem. Other lines after the model take no part, as before.
  model->probA.clear();
  model->probB.clear();
  if (in.tryNextLine() && in.startsWith("probA")) {
    in.expectCount(k + 1, "probability sigmoid slopes");
    for (size_t c = 0; c < k; ++c) model->probA.push_back(in.real(c + 1, "sigmoid slope"));
    in.nextLine("the probB line");
    if (!in.startsWith("probB")) in.fail("expected the probB line after the probA line");
    in.expectCount(k + 1, "probability sigmoid offsets");
    for (size_t c = 0; c < k; ++c) model->probB.push_back(in.real(c + 1, "sigmoid offset"));
  }
}

void saveResultsToModel(int r, const double* weights, double bias, SvmModel* model) {
  TARN_CHECK(model, "model");
  TARN_CHECK(r >= 0 && (r == 0 || weights), "weights");
  model->k = 2;
  model->rank = r;
  copyOrFail(model->w, weights, weights + r, kUnit, __LINE__, "model->w");
  model->w0 = bias;
}

void freeModel(SvmModel* model) {
  if (!model) return;
  std::vector<double>().swap(model->w);
  std::vector<double>().swap(model->samples);
  std::vector<double>().swap(model->basis);
}

}  // namespace svmtarn
