#include "data/readfile.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <tuple>
#include <utility>

#include "util/alloc.h"
#include "util/atomicout.h"
#include "util/comm.h"
#include "util/fileptr.h"
#include "util/log.h"
#include "util/parutil.h"
#include "util/textformat.h"

namespace svmtarn {

namespace {

const char* const kUnit = "readfile";

// Growth step for arrays whose final size comes from an unverified count
// (a file header or the command line): they grow as lines arrive instead.
constexpr size_t kUntrustedReserve = size_t(1) << 20;

// Malformed data: one line on standard error naming the file and line, then status -1.
[[noreturn]] __attribute__((format(printf, 3, 4))) void refuseLine(const char* file, long line,
                                                                   const char* fmt, ...) {
  std::string text = formatText("Error in data file %s, line %ld: ", file, line);
  va_list ap;
  va_start(ap, fmt);
  text += formatTextV(fmt, ap);
  va_end(ap);
  text += '\n';
  tarnFail(stderr, -1, text);
}

// A failure of the file as a whole: one line naming it, then status -1.
[[noreturn]] __attribute__((format(printf, 2, 3))) void refuseFile(const char* file, const char* fmt, ...) {
  std::string text = formatText("Error in data file %s: ", file);
  va_list ap;
  va_start(ap, fmt);
  text += formatTextV(fmt, ap);
  va_end(ap);
  text += '\n';
  tarnFail(stderr, -1, text);
}

// Bytes of memory the process may use: the machine's physical memory, or
// less when the process's own limits say so.
double memoryLimitBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  double limit =
      pages > 0 && pageSize > 0 ? static_cast<double>(pages) * static_cast<double>(pageSize) : 1e300;
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit rl;
    if (::getrlimit(resource, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
      limit = std::min(limit, static_cast<double>(rl.rlim_cur));
  }
  return limit;
}

// Refuses at once a dense array of n points x m features that the machine
// cannot hold; `cause` tells where the sizes come from.
void refuseDenseArray(const char* file, long n, long m, const std::string& cause) {
  const double bytes = static_cast<double>(n) * static_cast<double>(m) * sizeof(double);
  const double limit = memoryLimitBytes();
  if (bytes <= limit) return;
  tarnFail(stderr, -1,
           formatText("Error in data file %s: too large to hold in memory as a dense array\n", file) +
               formatText("The data need a dense array of %ld points x %ld features (%.3g GB), more than the "
                          "%.3g GB of memory of this machine: %s\n",
                          n, m, bytes / 1e9, limit / 1e9, cause.c_str()));
}

// An output of the conversion that cannot be written: `what` names the file,
// the system's reason follows; status -1 without the leaving line.
[[noreturn]] void cannotWrite(const char* what, const AtomicOutput& out) {
  tarnFail(stdout, -1, formatText("\n%s %s: %s\n", what, out.target().c_str(), out.reason().c_str()), false);
}

bool isDelimiter(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A line of nothing but blanks, tabs and carriage returns.
bool isBlank(const char* line) {
  while (isDelimiter(*line)) ++line;
  return *line == 0;
}

// Blocks of the scans that only count lines: large enough for few reads,
// small enough to cost nothing for a short file.
constexpr size_t kScanBlock = size_t(1) << 16;

// Bytes that may be read after the NUL that ends a line of a LineReader:
// digits are read eight at a time (fastDouble<true>).
constexpr size_t kLinePadding = 8;

// Reads a text file line by line through one growing buffer: a line of any
// length comes back whole, NUL-terminated, without its line feed, with
// kLinePadding bytes after the NUL that belong to the buffer. The buffer
// starts small (a short file costs one small block); it doubles when a line
// does not fit, and while the file goes on, up to kLargestRead, so that a
// long file is read in large blocks.
class LineReader {
 public:
  LineReader(FILE* fp, const char* name)
      : fp_(fp), name_(name), buf_(std::make_unique<char[]>(kFirstSize + kLinePadding)), size_(kFirstSize) {}

  // False at the end of the file. *endedByEof tells that the line had no
  // line feed (it was the last one).
  bool next(char** line, size_t* len, bool* endedByEof) {
    for (;;) {
      char* base = buf_.get();
      if (scan_ < end_) {
        auto* nl = static_cast<char*>(std::memchr(base + scan_, '\n', end_ - scan_));
        if (nl) {
          *nl = 0;
          *line = base + start_;
          *len = static_cast<size_t>(nl - *line);
          start_ = scan_ = static_cast<size_t>(nl - base) + 1;
          *endedByEof = false;
          ++lineNumber_;
          return true;
        }
        scan_ = end_;
      }
      if (eof_) {
        if (start_ == end_) return false;
        base[end_] = 0;
        *line = base + start_;
        *len = end_ - start_;
        start_ = scan_ = end_;
        *endedByEof = true;
        ++lineNumber_;
        return true;
      }
      if (start_ > 0) {
        std::memmove(base, base + start_, end_ - start_);
        end_ -= start_;
        scan_ -= start_;
        start_ = 0;
      }
      // A line longer than the buffer, or a long file: a larger buffer.
      if (end_ + 1 >= size_ || (size_ < kLargestRead && bytesRead_ >= 4 * size_)) grow();
      const size_t got = std::fread(buf_.get() + end_, 1, size_ - 1 - end_, fp_);
      if (got == 0) {
        if (std::ferror(fp_)) tarnFail(stderr, -1, formatText("Error reading file %s\n", name_));
        eof_ = true;
      }
      end_ += got;
      bytesRead_ += got;
      logProgress(progress_, "Reading %s: %ld lines\n", name_, lineNumber_);
    }
  }

  // The next line that is not blank: blank lines are skipped wherever they stand.
  bool nextData(char** line) {
    size_t len;
    bool atEof;
    while (next(line, &len, &atEof))
      if (!isBlank(*line)) return true;
    return false;
  }

  long lineNumber() const { return lineNumber_; }

  // Bytes of the file up to the end of the lines returned so far (from where the reading started).
  size_t consumed() const { return bytesRead_ - (end_ - start_); }

  // The next line read is line `line` of the file (a reader placed inside it).
  void startAtLine(long line) { lineNumber_ = line - 1; }

 private:
  static constexpr size_t kFirstSize = size_t(1) << 14;
  static constexpr size_t kLargestRead = size_t(1) << 20;

  // Twice the buffer, keeping the bytes read and not yet returned.
  void grow() {
    std::unique_ptr<char[]> larger;
    try {
      larger = std::make_unique<char[]>(size_ * 2 + kLinePadding);
    } catch (const std::bad_alloc&) {
      tarnFail(stderr, -1,
               formatText("Error in data file %s, line %ld: line too long to hold in memory\n", name_,
                          lineNumber_ + 1));
    }
    std::memcpy(larger.get(), buf_.get(), end_);
    buf_ = std::move(larger);
    size_ *= 2;
  }

  FILE* fp_;
  const char* name_;
  std::unique_ptr<char[]> buf_;
  size_t size_;           // bytes of the buffer
  size_t start_ = 0;      // first byte of the current line
  size_t scan_ = 0;       // bytes before this hold no line feed of the current line
  size_t end_ = 0;        // end of the bytes read
  size_t bytesRead_ = 0;  // bytes of the file read so far
  bool eof_ = false;
  long lineNumber_ = 0;
  ProgressThrottle progress_;  // of a long read, on a terminal
};

// Next token of a NUL-terminated line separated by blank, tab, line feed or
// carriage return; the token is NUL-terminated in place. Null at the end.
char* nextToken(char** cursor, char** tokenEnd) {
  char* p = *cursor;
  while (isDelimiter(*p)) ++p;
  if (*p == 0) {
    *cursor = p;
    return nullptr;
  }
  char* token = p;
  while (*p && !isDelimiter(*p)) ++p;
  *tokenEnd = p;
  if (*p) *p++ = 0;
  *cursor = p;
  return token;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The powers of ten that a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The digits at p, at most eight: their count, and their value in *value.
// Reads the eight bytes at p.
inline __attribute__((always_inline)) int eightDigits(const char* p, std::uint64_t* value) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  // Per byte (the first character the lowest): its digit, and a high bit
  // where the byte is no digit. A borrow or carry only reaches the bytes
  // after the first one that is no digit.
  const std::uint64_t d = w - 0x3030303030303030ULL;
  const std::uint64_t other = (d | (d + 0x7676767676767676ULL)) & 0x8080808080808080ULL;
  const int n = other ? __builtin_ctzll(other) / 8 : 8;
  if (n == 0) return 0;
  // The n digits as the last of eight, after leading zeros; then pairs,
  // fours and eights of digits are summed by multiplications.
  std::uint64_t x = d << (64 - 8 * n);
  x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FFULL;
  x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFULL;
  x = (x * 10000 + (x >> 32)) & 0xFFFFFFFFULL;
  *value = x;
  return n;
}

constexpr std::uint64_t kWholePowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The digits at p into *mantissa (which they extend): their count. With
// `padded` eight bytes from any character up to the end of the text may be read.
template <bool padded>
inline __attribute__((always_inline)) long readDigits(const char*& p, std::uint64_t* mantissa) {
  const char* start = p;
  if constexpr (padded) {
    for (;;) {
      std::uint64_t chunk = 0;
      const int n = eightDigits(p, &chunk);
      if (n == 0) break;
      *mantissa = *mantissa * kWholePowers[n] + chunk;
      p += n;
      if (n < 8) break;
    }
  } else {
    while (isDigit(*p)) *mantissa = *mantissa * 10 + static_cast<unsigned>(*p++ - '0');
  }
  return p - start;
}

// The common written number, read at once: [sign] digits [. digits]
// [e [sign] digits] with at most 19 digits, the digits making a whole number
// up to 2^53 and a power of ten of at most 22 either way. Its value is then
// one product or quotient of two doubles that hold their values exactly, so
// the one rounding gives the correctly rounded result that from_chars and
// strtod give. Reads up to the first character that cannot continue the
// number (a NUL ends the text) and returns the end of the number, or null
// for every other form (the caller reads those the general way). With
// `padded` the text is a line of a LineReader (see readDigits).
template <bool padded>
const char* fastDouble(const char* p, double* v) {
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  std::uint64_t mantissa = 0;
  long digits = readDigits<padded>(p, &mantissa);
  long fraction = 0;
  if (*p == '.') {
    ++p;
    fraction = readDigits<padded>(p, &mantissa);
    digits += fraction;
  }
  if (digits == 0 || digits > 19) return nullptr;
  long exponent = 0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    const bool down = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    const char* first = q;
    while (isDigit(*q) && q - first < 4) exponent = exponent * 10 + (*q++ - '0');
    if (q == first || isDigit(*q)) return nullptr;
    if (down) exponent = -exponent;
    p = q;
  }
  // A hexadecimal number ("0x1p3") is for strtod.
  if (*p == 'x' || *p == 'X') return nullptr;
  const long power = exponent - fraction;
  if (mantissa > (std::uint64_t(1) << 53) || power < -22 || power > 22) return nullptr;
  const double x = static_cast<double>(mantissa);
  const double value = power < 0 ? x / kExactPowers[-power] : x * kExactPowers[power];
  *v = negative ? -value : value;
  return p;
}

// Reads a floating-point number at the start of the NUL-terminated text
// [s, e) as "%lg" would; returns false when there is none.
bool scanDouble(const char* s, const char* e, double* v) {
  if (fastDouble<false>(s, v)) return true;
  const char* p = s;
  const bool plus = p < e && *p == '+';
  if (plus) ++p;
  // from_chars reads a minus sign itself; a sign after '+' is for strtod to refuse.
  if (p < e && *p != '+' && !(plus && *p == '-')) {
    auto r = std::from_chars(p, e, *v);
    if (r.ec == std::errc() && !(r.ptr < e && (*r.ptr == 'x' || *r.ptr == 'X'))) return true;
  }
  char* end = nullptr;
  double x = std::strtod(s, &end);
  if (end == s) return false;
  *v = x;
  return true;
}

// Result of reading a token as "%d:%lg".
enum class PairScan { kNoIndex, kNoValue, kOk };

PairScan scanPair(const char* token, const char* tokenEnd, long* index, double* value) {
  // The index as strtol reads it: an optional sign, saturating at the limits.
  const char* p = token < tokenEnd && *token == '+' ? token + 1 : token;
  long i = 0;
  const auto r = std::from_chars(p, tokenEnd, i);
  const char* end = r.ec == std::errc::invalid_argument || (p != token && *p == '-') ? token : r.ptr;
  if (r.ec == std::errc::result_out_of_range) i = *p == '-' ? LONG_MIN : LONG_MAX;
  if (end == token) return PairScan::kNoIndex;
  *index = i;
  if (*end != ':' || end + 1 >= tokenEnd) return PairScan::kNoValue;
  if (!scanDouble(end + 1, tokenEnd, value)) return PairScan::kNoValue;
  return PairScan::kOk;
}

// A data file must be a regular file: a FIFO or a device would be read
// more than once, or never end. A file that cannot be found is refused with
// the system's reason when `refuseMissing` (otherwise the open that follows
// reports it).
void refuseUnreadable(const char* what, const char* filename, bool refuseMissing) {
  struct stat st;
  if (::stat(filename, &st) != 0) {
    if (!refuseMissing) return;
    const int err = errno;
    tarnFail(stderr, -1, formatText("Cannot open %s %s: %s\n", what, filename, std::strerror(err)));
  } else if (!S_ISREG(st.st_mode)) {
    tarnFail(stderr, -1, formatText("Cannot read %s %s: not a regular file\n", what, filename));
  }
}

FILE* openForReading(const char* filename, int line) {
  refuseUnreadable("data file", filename, false);
  FILE* fp = std::fopen(filename, "r");
  if (!fp) {
    const int err = errno;
    logPrintf(LogLevel::Error, "Cannot open data file %s: %s\n", filename, std::strerror(err));
    tarnVariableFailure(kUnit, line, "Fp", -1);
  }
  return fp;
}

// What a token that is not index:value means on a sparse line: a comment
// ("#..." or a word without a colon) ends the line, an SVMlight query id
// ("qid:N") is skipped, and any other token with a colon (":3", "abc:3") is
// refused with the file and line rather than dropping the rest of the line.
bool skipOrEndToken(const char* token, const char* file, long line) {
  if (token[0] == '#') return false;
  if (std::strncmp(token, "qid:", 4) == 0) return true;
  if (std::strchr(token, ':') == nullptr) return false;
  refuseLine(file, line, "\"%.40s\" is not an index:value pair", token);
}

// Reads fp to its end in blocks and calls lineEnd(next, blank) at every line
// feed: `next` the offset after it, `blank` whether the line held nothing but
// delimiters. Returns whether a last line without a line feed holds
// something; *bytes is the number of bytes read.
template <class LineEnd>
bool scanLines(FILE* fp, LineEnd&& lineEnd, long* bytes) {
  const auto buf = std::make_unique_for_overwrite<char[]>(kScanBlock);
  long pos = 0;
  bool blank = true;  // the current line holds nothing but delimiters so far
  size_t got;
  while ((got = std::fread(buf.get(), 1, kScanBlock, fp)) > 0) {
    const char* p = buf.get();
    const char* const end = p + got;
    while (p < end) {
      // Whether the line is blank shows at its first characters; the rest
      // of it is passed over to its line feed.
      while (blank && p < end && *p != '\n' && isDelimiter(*p)) ++p;
      if (p == end) break;
      if (*p != '\n') blank = false;
      const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!nl) break;
      lineEnd(pos + static_cast<long>(nl - buf.get()) + 1, blank);
      blank = true;
      p = nl + 1;
    }
    pos += static_cast<long>(got);
  }
  *bytes = pos;
  return !blank;
}

// Lines of a text file that are not blank, a last line without a line end included.
long countDataLines(FILE* fp) {
  long lines = 0, bytes = 0;
  if (scanLines(
          fp, [&lines](long, bool blank) { lines += blank ? 0 : 1; }, &bytes))
    ++lines;
  return lines;
}

// The index of an index:value token as the file writes it (for messages:
// an index beyond the range of a long reads as written, not as its limit).
std::string indexText(const char* token) {
  const char* colon = std::strchr(token, ':');
  return std::string(token,
                     std::min<size_t>(colon ? static_cast<size_t>(colon - token) : std::strlen(token), 40));
}

// A header line of exactly two whole numbers: their values (at the limits
// of a long when beyond them) and, for messages, their text as written.
struct TwoInts {
  long value[2] = {0, 0};
  std::string text[2];
};

// Reads a header line of exactly two whole numbers; false when the line holds
// anything else (a fraction, a third word).
bool scanTwoInts(char* line, TwoInts* out) {
  char* end = nullptr;
  char* p = line;
  for (int k = 0; k < 2; ++k) {
    while (isDelimiter(*p)) ++p;
    if (!(*p == '-' || *p == '+' || (*p >= '0' && *p <= '9'))) return false;
    out->value[k] = std::strtol(p, &end, 10);
    if (end == p || !(*end == 0 || isDelimiter(*end))) return false;
    out->text[k].assign(p, std::min<size_t>(static_cast<size_t>(end - p), 40));
    p = end;
  }
  return isBlank(p);
}

// Refuses a header count beyond what the program counts in (an int).
void refuseLargeCount(const char* file, const TwoInts& header, int k, const char* what) {
  if (header.value[k] > INT_MAX)
    refuseLine(file, 1, "the %s %s of the header is too large: at most %d", what, header.text[k].c_str(),
               INT_MAX);
}

// True when the first line of the file that is not blank reads as SVMlight /
// LibSVM text: a number, then index:value pairs.
bool looksLikeSparseText(const char* filename) {
  struct stat st;
  if (::stat(filename, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FilePtr fp(std::fopen(filename, "r"));
  if (!fp) return false;
  const auto buf = std::make_unique_for_overwrite<char[]>(kScanBlock);
  char* line;
  while ((line = std::fgets(buf.get(), static_cast<int>(kScanBlock), fp.get())) != nullptr && isBlank(line)) {
  }
  if (!line) return false;
  char* cursor = line;
  char* end;
  char* token = nextToken(&cursor, &end);
  double label;
  if (!token || !scanDouble(token, end, &label)) return false;
  token = nextToken(&cursor, &end);
  long index;
  double value;
  return token && scanPair(token, end, &index, &value) == PairScan::kOk;
}

}  // namespace

void adviseLargePages(const void* data, size_t bytes) {
  // Whole large pages inside the array only; where the system has none the advice changes nothing.
  constexpr std::uintptr_t kLargePage = std::uintptr_t(1) << 21;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (at + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (at + bytes) & ~(kLargePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

PointShare sharePointLines(const char* filename, int headerLines, long limit) {
  const int size = commSize();
  const int rank = commRank();
  // Per process: first, count, total, offset, line.
  std::vector<long> table(static_cast<size_t>(size) * 5, 0);
  if (rank == 0) {
    FILE* fp = openForReading(filename, __LINE__);
    FilePtr closer(fp);
    std::vector<long> starts;   // byte offset of every point line
    std::vector<long> numbers;  // its line number
    long pos = 0, lineStart = 0, line = 0;
    auto endLine = [&](long next, bool blank) {
      ++line;
      // Blank lines are no points.
      if (line > headerLines && !blank && static_cast<long>(starts.size()) < limit) {
        pushOrFail(starts, lineStart, kUnit, __LINE__, "starts");
        pushOrFail(numbers, line, kUnit, __LINE__, "starts");
      }
      lineStart = next;
    };
    const bool lastLine = scanLines(fp, endLine, &pos);
    if (std::ferror(fp)) tarnFail(stderr, -1, formatText("Error reading file %s\n", filename));
    if (lineStart < pos) endLine(pos, !lastLine);  // a last line without a line feed
    const long total = static_cast<long>(starts.size());
    for (int k = 0; k < size; ++k) {
      const auto [first, count] = commRange(total, k, size);
      long* row = table.data() + static_cast<size_t>(k) * 5;
      row[0] = first;
      row[1] = count;
      row[2] = total;
      row[3] = first < total ? starts[first] : pos;
      row[4] = first < total ? numbers[first] : line + 1;
    }
  }
  commBroadcast(table.data(), table.size() * sizeof(long), 0);
  const long* row = table.data() + static_cast<size_t>(rank) * 5;
  return PointShare{row[0], row[1], row[2], row[3], row[4]};
}

std::string createFileName(const char* dataFile, int /*block*/, int inputFormat) {
  std::string name(dataFile);
  if (inputFormat == kFormatSvmTarnBinary && name.find(".lab") == std::string::npos) name += ".lab";
  return name;
}

void readDimensionsSvmTarnBinaryFormat(FILE* fp, const char* labelFile, int* points, int* features) {
  LineReader reader(fp, labelFile);
  char* line;
  size_t len;
  bool atEof;
  if (!reader.next(&line, &len, &atEof))
    refuseLine(labelFile, 1, "empty file: the header \"points features\" is missing");
  TwoInts header;
  if (!scanTwoInts(line, &header)) {
    const std::string text(line, std::min<size_t>(len, 40));
    refuseLine(labelFile, 1,
               "the header must hold two whole numbers, the number of points and the number of features, "
               "and nothing else; it reads \"%s\"%s",
               text.c_str(),
               looksLikeSparseText(labelFile) ? " (the file looks like SVMlight/LibSVM text: use -sl)" : "");
  }
  refuseLargeCount(labelFile, header, 0, "point count");
  refuseLargeCount(labelFile, header, 1, "feature count");
  const long p = header.value[0], f = header.value[1];
  if (p <= 0 || f <= 0)
    refuseLine(labelFile, 1, "invalid header: %s points of %s features", header.text[0].c_str(),
               header.text[1].c_str());
  *points = static_cast<int>(p);
  *features = static_cast<int>(f);
}

namespace {

// The sizes of the data set from the file's counts (points -1: not counted)
// and the settings' maxSamples, sized and sampleFraction.
void applyReadSizes(DataSet* dataset, long points, long features, const char* filename,
                    const ReadSettings& settings) {
  if (features < 0) {
    refuseFile(filename, "invalid number of features (%ld)", features);
  }
  if (features > INT_MAX) refuseFile(filename, "%ld features: at most %d are supported", features, INT_MAX);
  long used = -1;  // stays -1 when the point count was not needed and not counted
  if (settings.sized || points >= 0) {
    used = settings.sized ? settings.maxSamples : std::min<long>(settings.maxSamples, points);
    used = std::max<long>(used, 0);
    used = static_cast<long>(static_cast<double>(used) * settings.sampleFraction);
  }
  dataset->sizeData = static_cast<int>(used);
  dataset->sizeFeatures = static_cast<int>(features);
}

// Opens a file to read, or fails naming it as `what`.
FILE* openNamed(const char* what, const char* filename) {
  refuseUnreadable(what, filename, false);
  FILE* fp = std::fopen(filename, "r");
  if (!fp) {
    const int err = errno;
    logPrintf(LogLevel::Error, "Cannot open %s %s: %s\n", what, filename, std::strerror(err));
    logPrintf(LogLevel::Message, "Error with %s\n", filename);
    tarnVariableFailure(kUnit, __LINE__, "readDimensions", -1);
  }
  return fp;
}

}  // namespace

int readDimensions(DataSet* dataset, const char* filename, const ReadSettings& settings) {
  bool needPoints = !(dataset->sizeData == -1 || settings.sized);
  FILE* fp = openNamed(settings.inputFormat == kFormatSvmTarnBinary ? "label file" : "data file", filename);
  FilePtr closer(fp);
  long points = -1;  // -1: not counted
  long features = 0;
  switch (settings.inputFormat) {
    case kFormatSVMTorch: {
      LineReader reader(fp, filename);
      char* line;
      size_t len;
      bool atEof;
      if (!reader.next(&line, &len, &atEof))
        refuseLine(filename, 1, "empty file: the header \"rows columns\" is missing");
      TwoInts header;
      if (!scanTwoInts(line, &header))
        refuseLine(filename, 1,
                   "the header must hold two whole numbers, the number of rows and the number of columns, "
                   "and nothing else");
      refuseLargeCount(filename, header, 0, "row count");
      refuseLargeCount(filename, header, 1, "column count");
      const long rows = header.value[0], cols = header.value[1];
      if (rows < 0 || cols < 2)
        refuseLine(filename, 1, "invalid header: %s rows of %s columns", header.text[0].c_str(),
                   header.text[1].c_str());
      if (settings.sized && settings.numFeatures != cols - 1)
        refuseLine(filename, 1,
                   "the header says %ld features (%ld columns with the label) but -sized -m says %d",
                   cols - 1, cols, settings.numFeatures);
      points = rows;
      features = cols - 1;
      break;
    }
    case kFormatSVMlight:
      points = dataset->sizeData;
      features = settings.sized ? settings.numFeatures : dataset->sizeFeatures;
      break;
    case kFormatSVMlightDense: {
      if (settings.sized) {
        features = settings.numFeatures;
      } else {
        LineReader reader(fp, filename);
        char* line;
        if (!reader.nextData(&line)) refuseFile(filename, "no data points");
        long tokens = 0;
        char* cursor = line;
        char* end;
        while (nextToken(&cursor, &end)) ++tokens;
        features = tokens - 1;
      }
      if (needPoints) {
        std::rewind(fp);
        points = countDataLines(fp);
      }
      break;
    }
    case kFormatSvmTarnBinary: {
      int p = 0, f = 0;
      readDimensionsSvmTarnBinaryFormat(fp, filename, &p, &f);
      points = p;
      features = f;
      break;
    }
    default:
      tarnVariableFailure(kUnit, __LINE__, "readDimensions", settings.inputFormat);
  }
  applyReadSizes(dataset, points, features, filename, settings);
  return dataset->sizeData;
}

namespace {

// A token "index:value" of a plain whole index from 1 to `most` and a number
// fastDouble reads, ending at a delimiter or the end of the line: its index,
// value and end. Null for every other token (the caller reads those the
// general way, with their checks and messages).
const char* fastPair(const char* p, long most, long* index, double* value) {
  std::uint64_t whole = 0;
  const char* q = p;
  if (readDigits<true>(q, &whole) > 10) return nullptr;
  const long i = static_cast<long>(whole);
  if (q == p || *q != ':' || i < 1 || i > most) return nullptr;
  const char* end = fastDouble<true>(q + 1, value);
  if (!end || !(*end == 0 || isDelimiter(*end))) return nullptr;
  *index = i;
  return end;
}

// The sparse reader: the lines into `rows` (feature numbers from 0), the
// labels as well, sizeData and sizeFeatures into `dataset`. With `ascending`
// the pairs of a line given out of order are put in order; otherwise they
// stay as the file gives them.
void parseSparseText(DataSet* dataset, SparseRows* rows, const char* filename, const ReadSettings& settings,
                     bool ascending) {
  // Over several processes every one reads its own range of the lines.
  const bool split = settings.splitPoints && commSplit();
  const PointShare share = split ? sharePointLines(filename, 0, LONG_MAX) : PointShare{};
  FILE* fp = openForReading(filename, __LINE__);
  FilePtr closer(fp);
  LineReader reader(fp, filename);
  if (split) {
    if (std::fseek(fp, share.offset, SEEK_SET) != 0)
      tarnFail(stderr, -1, formatText("Error reading file %s\n", filename));
    reader.startAtLine(share.line);
  }
  rows->labels.clear();
  rows->indptr.assign(1, 0);
  rows->indices.clear();
  rows->values.clear();
  // The arrays grow to what the rest of the file will need at the rate of
  // the lines read so far, so that they are seldom copied: by the bytes of
  // the file this process reads (over several processes about its share).
  struct stat st;
  double bytes = ::stat(filename, &st) == 0 ? static_cast<double>(st.st_size) : 0.0;
  if (split) bytes = share.total > 0 ? bytes * static_cast<double>(share.count) / share.total : 0.0;
  auto room = [&](size_t have) {
    const double read = static_cast<double>(reader.consumed());
    const double ahead = read >= kScanBlock ? static_cast<double>(have) * bytes / read * 1.05 : 0.0;
    return std::max(static_cast<size_t>(std::min(ahead, 1e18)), 2 * have + 64);
  };
  std::vector<int> sorted;                    // the indices of a line out of order, to find one given twice
  std::vector<std::pair<int, double>> pairs;  // the pairs of a line out of order, to sort them
  int largest = 0;
  long largestLine = 0;  // the line of the largest index
  char* line;
  while ((!split || rows->lines() < share.count) && reader.nextData(&line)) {
    char* cursor = line;
    char* end;
    char* token = nextToken(&cursor, &end);
    double label;
    if (!scanDouble(token, end, &label))
      refuseLine(filename, reader.lineNumber(), "the label is not a number");
    const size_t first = rows->indices.size();
    int count = 0;
    long previous = 0;
    bool inOrder = true;  // each index above the one before
    for (;;) {
      char* p = cursor;
      while (isDelimiter(*p)) ++p;
      if (*p == 0) break;
      long i = 0;
      double v = 0.0;
      if (const char* pairEnd = fastPair(p, INT_MAX, &i, &v)) {
        cursor = const_cast<char*>(pairEnd);
      } else {
        cursor = p;
        token = nextToken(&cursor, &end);
        PairScan scan = scanPair(token, end, &i, &v);
        if (scan == PairScan::kNoIndex) {
          if (skipOrEndToken(token, filename, reader.lineNumber())) continue;
          break;  // a comment ends the line
        }
        if (scan == PairScan::kNoValue)
          refuseLine(filename, reader.lineNumber(), "the pair \"%s\" has no value", token);
        if (i == 0)
          refuseLine(filename, reader.lineNumber(),
                     "feature index 0 is not positive: feature indices start at 1; a file that counts them "
                     "from 0 needs every index shifted up by one");
        if (i < 1)
          refuseLine(filename, reader.lineNumber(), "feature index %s is not positive",
                     indexText(token).c_str());
        if (i > INT_MAX)
          refuseLine(filename, reader.lineNumber(),
                     "feature index %s is too large: feature indices go up to %d", indexText(token).c_str(),
                     INT_MAX);
      }
      if (count == kMaxFeatures && !settings.keepSparse)
        refuseLine(filename, reader.lineNumber(), "more than %d index:value pairs", kMaxFeatures);
      if (rows->indices.size() == rows->indices.capacity()) {
        const size_t want = room(rows->indices.size());
        reserveOrFail(rows->indices, want, kUnit, __LINE__, "dataset->sparseList");
        reserveOrFail(rows->values, want, kUnit, __LINE__, "dataset->sparseList");
        adviseLargePages(rows->indices.data(), want * sizeof(std::int32_t));
        adviseLargePages(rows->values.data(), want * sizeof(double));
      }
      rows->indices.push_back(static_cast<std::int32_t>(i - 1));
      rows->values.push_back(v);
      ++count;
      if (i <= previous) inOrder = false;
      previous = i;
      if (i > largest) {
        largest = static_cast<int>(i);
        largestLine = reader.lineNumber();
      }
    }
    // Indices may come in any order, but each one once.
    if (!inOrder) {
      std::int32_t* index = rows->indices.data() + first;
      double* value = rows->values.data() + first;
      sorted.assign(index, index + count);
      std::sort(sorted.begin(), sorted.end());
      const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
      if (twice != sorted.end())
        refuseLine(filename, reader.lineNumber(), "feature index %d appears twice", *twice + 1);
      if (ascending) {
        pairs.clear();
        for (int k = 0; k < count; ++k) pairs.emplace_back(index[k], value[k]);
        std::sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        for (int k = 0; k < count; ++k) std::tie(index[k], value[k]) = pairs[k];
      }
    }
    if (rows->labels.size() == rows->labels.capacity()) {
      const size_t want = room(rows->labels.size());
      reserveOrFail(rows->labels, want, kUnit, __LINE__, "dataset->sparseList");
      reserveOrFail(rows->indptr, want + 1, kUnit, __LINE__, "dataset->sparseList");
    }
    rows->labels.push_back(label);
    rows->indptr.push_back(static_cast<std::int64_t>(rows->indices.size()));
  }
  // An estimate far beyond what the lines took gives its room back.
  if (rows->indices.capacity() / 2 > rows->indices.size()) {
    rows->indices.shrink_to_fit();
    rows->values.shrink_to_fit();
  }
  const long lines = rows->lines();
  // -sized -m sets the feature count: no index may go beyond it.
  if (settings.sized && largest > settings.numFeatures)
    refuseLine(filename, largestLine,
               "feature index %d is beyond the %d features of -sized -m: the file has at least %d features",
               largest, settings.numFeatures, largest);
  if (split) {
    // The points before maxSamples over the whole file; the feature count of every process's lines.
    dataset->sizeData = static_cast<int>(std::clamp<long>(settings.maxSamples - share.first, 0, lines));
    dataset->sizeFeatures = static_cast<int>(commMax(static_cast<long>(largest)));
  } else {
    dataset->sizeData = static_cast<int>(std::max<long>(0, std::min<long>(lines, settings.maxSamples)));
    dataset->sizeFeatures = largest;
  }
  // The dense array made of the lines is estimated before it is made.
  if (settings.keepSparse) return;
  const long n = settings.sized && !split ? std::min<long>(settings.maxSamples, lines) : dataset->sizeData;
  const long m = settings.sized ? settings.numFeatures : dataset->sizeFeatures;
  const std::string where =
      largest == m ? formatText(", %d on line %ld", largest, largestLine) : std::string();
  refuseDenseArray(filename, n, m,
                   settings.sized ? std::string("the sizes come from -sized -n and -m")
                                  : "the feature count comes from the largest feature index" + where +
                                        "; a file with fewer features fits");
}

}  // namespace

int readSparseData(DataSet* dataset, const char* filename, const ReadSettings& settings) {
  TARN_CHECK(dataset->sparseList.empty(), "!dataset->sparseList");
  SparseRows rows;
  parseSparseText(dataset, &rows, filename, settings, false);
  // A node per line, with the pairs in the file's order.
  const long lines = rows.lines();
  reserveOrFail(dataset->sparseList, static_cast<size_t>(lines), kUnit, __LINE__, "dataset->sparseList");
  for (long k = 0; k < lines; ++k) {
    const std::int64_t from = rows.indptr[k], to = rows.indptr[k + 1];
    SparseNode node;
    node.label = rows.labels[k];
    copyOrFail(node.data, rows.values.begin() + from, rows.values.begin() + to, kUnit, __LINE__,
               "dataset->sparseList");
    allocOrFail(node.index, static_cast<size_t>(to - from), kUnit, __LINE__, "dataset->sparseList");
    for (std::int64_t j = from; j < to; ++j) node.index[j - from] = rows.indices[j] + 1;
    node.count = static_cast<int>(to - from);
    dataset->sparseList.push_back(std::move(node));
  }
  auto& list = dataset->sparseList;
  for (size_t k = 0; k + 1 < list.size(); ++k) list[k].next = &list[k + 1];
  dataset->target = std::move(rows.labels);
  return 0;
}

int readDataSVMTorchFormat(DataSet* dataset, const char* filename, int /*block*/,
                           const ReadSettings& settings) {
  FILE* fp = openForReading(filename, __LINE__);
  FilePtr closer(fp);
  dataset->sizeData = 0;
  readDimensions(dataset, filename, settings);
  // Over several processes every one reads its own range of the lines.
  const bool split = settings.splitPoints && commSplit();
  const PointShare share = split ? sharePointLines(filename, 1, dataset->sizeData) : PointShare{};
  if (split) dataset->sizeData = static_cast<int>(share.count);
  const int n = dataset->sizeData;
  const int m = dataset->sizeFeatures;
  LineReader reader(fp, filename);
  char* line;
  size_t len;
  bool atEof;
  if (!split && !reader.next(&line, &len, &atEof))
    refuseLine(filename, 1, "empty file: the header \"rows columns\" is missing");
  if (split) {
    if (std::fseek(fp, share.offset, SEEK_SET) != 0)
      tarnFail(stderr, -1, formatText("Error reading file %s\n", filename));
    reader.startAtLine(share.line);
  }
  if (m > kMaxFeatures) refuseLine(filename, 1, "%d features; at most %d are supported", m, kMaxFeatures);
  TARN_CHECK(dataset->sizeFeatures <= kMaxFeatures, "dataset->sizeFeatures <= 2500");
  // The point count comes from the header: the arrays grow as lines arrive.
  reserveOrFail(dataset->data, std::min(size_t(n) * size_t(m), kUntrustedReserve), kUnit, __LINE__,
                "dataset->data");
  reserveOrFail(dataset->target, std::min(size_t(n), kUntrustedReserve), kUnit, __LINE__, "dataset->target");
  for (int i = 0; i < n; ++i) {
    if (!reader.nextData(&line))
      refuseLine(filename, reader.lineNumber(), "the file ends after %d of the %d points %s", i, n,
                 settings.sized ? "of -sized -n" : "the header promises");
    char* cursor = line;
    char* end;
    char* token = nextToken(&cursor, &end);
    double* row = appendOrFail(dataset->data, size_t(m), kUnit, __LINE__, "dataset->data");
    for (int j = 0; j < m; ++j) {
      if (j > 0) token = nextToken(&cursor, &end);
      if (!token)
        refuseLine(filename, reader.lineNumber(), "%d values and a label required, %d values found", m, j);
      if (!scanDouble(token, end, &row[j]))
        refuseLine(filename, reader.lineNumber(), "value %d is not a number", j + 1);
    }
    token = nextToken(&cursor, &end);
    if (!token)
      refuseLine(filename, reader.lineNumber(), "%d values and a label required, no label found", m);
    if (settings.realLabels) {
      double target = 0.0;
      if (!scanDouble(token, end, &target))
        refuseLine(filename, reader.lineNumber(), "the target (last column) is not a number");
      if (nextToken(&cursor, &end))
        refuseLine(filename, reader.lineNumber(),
                   "more than %d values and a target (the header says %d columns)", m, m + 1);
      *appendOrFail(dataset->target, 1, kUnit, __LINE__, "dataset->target") = target;
      continue;
    }
    char* labelEnd = nullptr;
    long label = std::strtol(token, &labelEnd, 10);
    if (labelEnd == token) refuseLine(filename, reader.lineNumber(), "the label is not an integer");
    if (label < INT_MIN || label > INT_MAX)
      refuseLine(filename, reader.lineNumber(), "the label %.40s is beyond the integers %d..%d", token,
                 INT_MIN, INT_MAX);
    if (nextToken(&cursor, &end))
      refuseLine(filename, reader.lineNumber(),
                 "more than %d values and a label (the header says %d columns)", m, m + 1);
    *appendOrFail(dataset->target, 1, kUnit, __LINE__, "dataset->target") = static_cast<double>(label);
  }
  return 0;
}

int readDataSVMlightDenseFormat(DataSet* dataset, const char* filename, int block,
                                const ReadSettings& settings) {
  FILE* fp = openForReading(filename, __LINE__);
  FilePtr closer(fp);
  dataset->sizeData = 0;
  // Over several processes the first one counts the lines while it finds
  // every process's range; each reads its own.
  const bool split = settings.splitPoints && commSplit();
  if (split && !settings.sized) dataset->sizeData = -1;
  readDimensions(dataset, filename, settings);
  PointShare share;
  if (split) {
    share = sharePointLines(filename, 0, settings.sized ? dataset->sizeData : settings.maxSamples);
    if (!settings.sized) {
      // The count the dimension scan gives on one process.
      const long wanted = static_cast<long>(static_cast<double>(share.total) * settings.sampleFraction);
      share.count = std::clamp<long>(wanted - share.first, 0, share.count);
    }
    dataset->sizeData = static_cast<int>(share.count);
    if (std::fseek(fp, share.offset, SEEK_SET) != 0)
      tarnFail(stderr, -1, formatText("Error reading file %s\n", filename));
  }
  const int n = dataset->sizeData;
  const int m = dataset->sizeFeatures;
  if (m > kMaxFeatures) refuseLine(filename, 1, "%d features; at most %d are supported", m, kMaxFeatures);
  TARN_CHECK(dataset->sizeFeatures <= kMaxFeatures, "dataset->sizeFeatures <= 2500");
  if (!settings.sized) refuseDenseArray(filename, n, m, "the point count is the file's number of lines");
  // Without -sized the point count is the file's own line count.
  size_t reserve =
      settings.sized ? std::min(size_t(n) * size_t(m), kUntrustedReserve) : size_t(n) * size_t(m);
  reserveOrFail(dataset->data, reserve, kUnit, __LINE__, "dataset->data");
  adviseLargePages(dataset->data.data(), reserve * sizeof(double));
  reserveOrFail(dataset->target, settings.sized ? std::min(size_t(n), kUntrustedReserve) : size_t(n), kUnit,
                __LINE__, "dataset->target");
  logInfo("Block %d:\tMemory allocated OK\n", block);
  LineReader reader(fp, filename);
  if (split) reader.startAtLine(share.line);
  std::vector<int> seenOnLine(size_t(m), 0);  // the point (from 1) that last gave each feature
  char* line;
  for (int i = 0; i < n; ++i) {
    if (!reader.nextData(&line))
      refuseLine(filename, reader.lineNumber(), "the file ends after %d of the %d points of -sized -n", i, n);
    char* cursor = line;
    char* end;
    char* token = nextToken(&cursor, &end);
    double label;
    if (!scanDouble(token, end, &label))
      refuseLine(filename, reader.lineNumber(), "the label is not a number");
    double* row = appendOrFail(dataset->data, size_t(m), kUnit, __LINE__, "dataset->data");
    bool lineEnded = false;  // the end of the line or a comment came before m pairs
    for (int pairs = 0; pairs < m; ++pairs) {
      long k = 0;
      double v = 0.0;
      char* p = cursor;
      while (isDelimiter(*p)) ++p;
      if (const char* pairEnd = fastPair(p, m, &k, &v)) {
        cursor = const_cast<char*>(pairEnd);
        if (seenOnLine[size_t(k - 1)] == i + 1)
          refuseLine(filename, reader.lineNumber(), "feature index %ld appears twice", k);
        seenOnLine[size_t(k - 1)] = i + 1;
        row[k - 1] = v;
        continue;
      }
      token = nextToken(&cursor, &end);
      if (!token) {
        lineEnded = true;
        break;
      }
      PairScan scan = scanPair(token, end, &k, &v);
      if (scan == PairScan::kNoIndex) {
        if (skipOrEndToken(token, filename, reader.lineNumber())) {
          --pairs;
          continue;
        }
        lineEnded = true;
        break;
      }
      if (scan == PairScan::kNoValue)
        refuseLine(filename, reader.lineNumber(), "the pair \"%s\" has no value", token);
      if (k < 1 || k > m)
        refuseLine(filename, reader.lineNumber(), "feature index %s outside 1..%d%s",
                   indexText(token).c_str(), m, settings.sized ? " (the features of -sized -m)" : "");
      if (seenOnLine[size_t(k - 1)] == i + 1)
        refuseLine(filename, reader.lineNumber(), "feature index %ld appears twice", k);
      seenOnLine[size_t(k - 1)] = i + 1;
      row[k - 1] = v;
    }
    // A dense line holds as many features as the first line; more are not dropped silently.
    token = lineEnded ? nullptr : nextToken(&cursor, &end);
    while (token && std::strncmp(token, "qid:", 4) == 0) token = nextToken(&cursor, &end);
    if (token && token[0] != '#')
      refuseLine(filename, reader.lineNumber(), "more than %d features (%s %d)", m,
                 settings.sized ? "-sized -m gives" : "the first line has", m);
    *appendOrFail(dataset->target, 1, kUnit, __LINE__, "dataset->target") = label;
  }
  return 0;
}

int readDataSvmTarnBinaryFormat(DataSet* dataset, const char* filename, int /*block*/,
                                const ReadSettings& settings) {
  std::string labelFile(filename);
  if (labelFile.find(".lab") == std::string::npos) labelFile += ".lab";
  std::string dataFile = labelFile;
  dataFile.replace(dataFile.find(".lab"), 4, ".dat");

  // A text file given without a format option: the pair it would be read as
  // does not exist, but the name holds SVMlight / LibSVM text.
  struct stat st;
  const std::string textFile = labelFile.substr(0, labelFile.size() - 4);
  if (labelFile.size() > 4 && labelFile.compare(labelFile.size() - 4, 4, ".lab") == 0 &&
      ::stat(labelFile.c_str(), &st) != 0 && looksLikeSparseText(textFile.c_str())) {
    tarnFail(stderr, -1,
             formatText("Cannot open label file %s: %s\n", labelFile.c_str(), std::strerror(ENOENT)) +
                 formatText("%s looks like SVMlight/LibSVM text: use -sl (without a format option the data "
                            "are the binary pair %s and %s.dat)\n",
                            textFile.c_str(), labelFile.c_str(), textFile.c_str()));
  }

  // The label file is opened once: its header, then its labels.
  FILE* fp = openNamed("label file", labelFile.c_str());
  FilePtr closer(fp);
  int points = 0, features = 0;
  readDimensionsSvmTarnBinaryFormat(fp, labelFile.c_str(), &points, &features);
  if (settings.sized && settings.numFeatures != features)
    refuseLine(labelFile.c_str(), 1, "the header says %d features but -sized -m says %d", features,
               settings.numFeatures);
  if (settings.sized && settings.maxSamples > points)
    refuseLine(labelFile.c_str(), 1, "the header says %d points but -sized -n asks for %d", points,
               settings.maxSamples);
  applyReadSizes(dataset, points, features, labelFile.c_str(), settings);
  const int n = dataset->sizeData;
  const int m = dataset->sizeFeatures;
  const size_t nzA = size_t(n) * size_t(m);

  // The header must not promise more values than the data file holds.
  refuseUnreadable("binary data file", dataFile.c_str(), true);
  if (::stat(dataFile.c_str(), &st) == 0 &&
      static_cast<unsigned long long>(st.st_size) / sizeof(double) < nzA) {
    tarnFail(
        stderr, -1,
        formatText("Label file %s promises %zu values (%d points of %d features) but %s holds only %llu\n",
                   labelFile.c_str(), nzA, n, m, dataFile.c_str(),
                   static_cast<unsigned long long>(st.st_size) / sizeof(double)));
  }
  // Nor fewer: a data file longer than the header says belongs to another label file.
  {
    // Counted in values: points x features x 8 bytes may not fit in 64 bits.
    const unsigned long long promised = static_cast<unsigned long long>(points) * features;
    if (::stat(dataFile.c_str(), &st) == 0 &&
        (st.st_size % sizeof(double) != 0 ||
         static_cast<unsigned long long>(st.st_size) / sizeof(double) != promised)) {
      tarnFail(
          stderr, -1,
          formatText("Binary data file %s holds %llu bytes but label file %s promises %.0Lf (%d points of "
                     "%d features): the pair does not belong together\n",
                     dataFile.c_str(), static_cast<unsigned long long>(st.st_size), labelFile.c_str(),
                     static_cast<long double>(promised) * sizeof(double), points, features));
    }
  }
  // Over several processes every one reads its own range: its label lines
  // (the first process finds where they start) and its rows of the data file.
  const bool split = settings.splitPoints && commSplit();
  const PointShare share = split ? sharePointLines(labelFile.c_str(), 1, n) : PointShare{};
  const int nLocal = split ? static_cast<int>(share.count) : n;
  const size_t nzLocal = size_t(nLocal) * size_t(m);
  // Fewer labels than the header promises: every process knows from the count of the first one.
  if (split && share.total < n)
    refuseFile(labelFile.c_str(), "the header promises %d labels, the file holds %ld", points, share.total);
  refuseDenseArray(dataFile.c_str(), nLocal, m, "the sizes come from the header of " + labelFile);
  allocOrFail(dataset->data, nzLocal, kUnit, __LINE__, "dataset->data");
  allocOrFail(dataset->target, size_t(nLocal), kUnit, __LINE__, "dataset->target");

  logInfo("Reading labels from file %s ... ", labelFile.c_str());
  std::rewind(fp);
  int positives = 0;
  int others = 0;  // labels other than +1 and -1
  {
    LineReader reader(fp, labelFile.c_str());
    char* line;
    size_t len;
    bool atEof;
    if (split) {
      if (std::fseek(fp, share.offset, SEEK_SET) != 0)
        tarnFail(stderr, -1, formatText("Error reading file %s\n", labelFile.c_str()));
      reader.startAtLine(share.line);
    } else {
      reader.next(&line, &len, &atEof);  // the header
    }
    for (int i = 0; i < nLocal; ++i) {
      if (!reader.nextData(&line))
        refuseLine(labelFile.c_str(), reader.lineNumber(),
                   "the file ends after %d labels; the header promises %d",
                   (split ? static_cast<int>(share.first) : 0) + i, points);
      char* cursor = line;
      char* end;
      char* token = nextToken(&cursor, &end);
      if (!scanDouble(token, end, &dataset->target[i]) || nextToken(&cursor, &end))
        refuseLine(labelFile.c_str(), reader.lineNumber(), "the label is not a number");
      if (dataset->target[i] > 0) ++positives;
      if (dataset->target[i] != 1.0 && dataset->target[i] != -1.0) ++others;
    }
    // The labels not used are counted: the file holds as many as the header
    // promises. Over several processes the one that read the last labels counts.
    long labels = (split ? share.first : 0) + nLocal;
    if (!split || (share.count > 0 && labels == share.total)) {
      while (reader.nextData(&line)) {
        if (++labels > points)
          refuseLine(labelFile.c_str(), reader.lineNumber(),
                     "more labels than the %d points the header (line 1) promises", points);
      }
      if (labels < points)
        refuseLine(labelFile.c_str(), reader.lineNumber(),
                   "the file ends after %ld labels; the header promises %d", labels, points);
    }
  }
  logInfo("done\n");
  if (split) positives = static_cast<int>(commSum(static_cast<long>(positives)));
  if (split) others = static_cast<int>(commSum(static_cast<long>(others)));
  // The classes of labels other than +1 and -1 are named by training and testing.
  if (others == 0) {
    const double fraction = static_cast<double>(positives) / n;
    logInfo("+1 class: %d (%g)\t-1 class: %d (%g)\n", positives, fraction, n - positives, 1 - fraction);
  } else {
    logInfo("Labels other than +1 and -1: %d of %d points\n", others, n);
  }

  logInfo("Reading %ld data values from file %s ... ", static_cast<long>(nzA), dataFile.c_str());
  closer.reset();  // the label file is read
  fp = std::fopen(dataFile.c_str(), "rb");
  if (!fp) {
    const int err = errno;
    tarnFail(stderr, -1,
             formatText("Cannot open binary data file %s: %s\n", dataFile.c_str(), std::strerror(err)));
  }
  FilePtr dataCloser(fp);
  if (split &&
      std::fseek(fp, static_cast<long>(share.first * m * static_cast<long>(sizeof(double))), SEEK_SET) != 0)
    tarnFail(stderr, -1, formatText("Error reading file %s\n", dataFile.c_str()));
  size_t numRead = std::fread(dataset->data.data(), sizeof(double), nzLocal, fp);
  if (std::ferror(fp)) {
    const int err = errno;
    tarnFail(stderr, -1, formatText("Error reading file %s: %s\n", dataFile.c_str(), std::strerror(err)));
  }
  if (numRead != nzLocal)
    refuseFile(dataFile.c_str(), "the file ends after %zu of the %zu values promised by %s", numRead, nzLocal,
               labelFile.c_str());
  if (split) {
    numRead = static_cast<size_t>(commSum(static_cast<long>(numRead)));
    dataset->sizeData = nLocal;
  }
  logInfo("done (%zu values read)\n", numRead);
  return 0;
}

namespace {

// readData without its closing line.
int readFormat(DataSet* dataset, const char* filename, int block, const ReadSettings& settings) {
  switch (settings.inputFormat) {
    case kFormatSVMTorch:
      return readDataSVMTorchFormat(dataset, filename, block, settings);
    case kFormatSVMlight:
      return readSparseData(dataset, filename, settings);
    case kFormatSVMlightDense:
      return readDataSVMlightDenseFormat(dataset, filename, block, settings);
    case kFormatSvmTarnBinary:
      return readDataSvmTarnBinaryFormat(dataset, filename, block, settings);
    default:
      tarnVariableFailure(kUnit, __LINE__, "readData", -1);
  }
}

// The line that closes every read: the points and features read. Over
// several processes the points of all of them.
void reportRead(const DataSet& dataset, const char* filename, const ReadSettings& settings) {
  long points = std::max(dataset.sizeData, 0);
  if (settings.splitPoints && commSplit()) points = commSum(points);
  const int features =
      settings.sized && settings.inputFormat == kFormatSVMlight ? settings.numFeatures : dataset.sizeFeatures;
  logInfo("Read %ld points of %d features from %s\n", points, features,
          createFileName(filename, 0, settings.inputFormat).c_str());
}

}  // namespace

int readData(DataSet* dataset, const char* filename, int block, const ReadSettings& settings) {
  const int rc = readFormat(dataset, filename, block, settings);
  reportRead(*dataset, filename, settings);
  return rc;
}

int readSparseRows(DataSet* sizes, SparseRows* rows, const char* filename, const ReadSettings& settings) {
  parseSparseText(sizes, rows, filename, settings, true);
  reportRead(*sizes, filename, settings);
  return 0;
}

void convertSparseToDense(DataSet* origData, const ReadSettings& settings) {
  TARN_CHECK(!origData->sparseList.empty(), "origData->sparseList");
  TARN_CHECK(origData->data.empty(), "!origData->data");
  const long lines = static_cast<long>(origData->sparseList.size());
  if (settings.sized) {
    // Over several processes the reader has counted this process's points already.
    if (!(settings.splitPoints && commSplit())) origData->sizeData = settings.maxSamples;
    origData->sizeFeatures = settings.numFeatures;
  } else if (origData->sizeData > settings.maxSamples) {
    origData->sizeData = settings.maxSamples;
  }
  // Never more points than lines read, never fewer than none.
  origData->sizeData = static_cast<int>(std::clamp<long>(origData->sizeData, 0, lines));
  TARN_CHECK(origData->sizeFeatures >= 0, "origData->sizeFeatures >= 0");
  const int n = origData->sizeData;
  const int m = origData->sizeFeatures;
  if (!fitsInMemory(size_t(n) * size_t(m), sizeof(double))) {
    logPrintf(LogLevel::Error,
              "The data need a dense array of %d points x %d features (%.3g GB), more than the memory of "
              "this machine: check the largest feature index.\n",
              n, m, static_cast<double>(n) * m * sizeof(double) / 1e9);
  }
  allocOrFail(origData->data, size_t(n) * size_t(m), kUnit, __LINE__, "origData->data");
  for (int i = 0; i < n; ++i) {
    const SparseNode& node = origData->sparseList[i];
    double* row = origData->data.data() + size_t(i) * size_t(m);
    for (int j = 0; j < node.count; ++j) {
      TARN_CHECK(node.index[j] > 0, "index[j]>0");
      TARN_CHECK(node.index[j] <= m, "index[j]<=m");
      row[node.index[j] - 1] = node.data[j];
    }
  }
}

void freeOriginalData(DataSet* dataset) {
  std::vector<double>().swap(dataset->data);
  std::vector<double>().swap(dataset->target);
  std::vector<SparseNode>().swap(dataset->sparseList);
}

void convertData(const char* name, const ReadSettings& settings) {
  logInfo("In convertData\n");
  logInfo("Reading input data ...");
  DataSet origData;
  int result = readFormat(&origData, name, 0, settings);
  if (result < 0) tarnCallFailure(kUnit, __LINE__, "readData( origData, stub, 0 )", result);
  logInfo(" done\n");
  if (!origData.sparseList.empty()) convertSparseToDense(&origData, settings);
  const int n = origData.sizeData;
  const int m = origData.sizeFeatures;
  reportRead(origData, name, settings);

  // Both files are written whole before either replaces its target; the
  // data file is renamed first, since a reader starts from the label file.
  std::string labelFile = std::string(name) + ".lab";
  std::string dataFile = std::string(name) + ".dat";
  logInfo("Writing labels to file %s ... ", labelFile.c_str());
  AtomicOutput labels(labelFile);
  if (!labels.ok()) cannotWrite("Failed to create label file", labels);
  std::fprintf(labels.file(), "%d %d\n", n, m);
  // %g where it gives the label back exactly (whole labels), else all its digits.
  for (int i = 0; i < n; ++i) {
    const double y = origData.target[i];
    char text[32];
    std::snprintf(text, sizeof text, "%g", y);
    std::fprintf(labels.file(), std::strtod(text, nullptr) == y ? "%g\n" : "%.17g\n", y);
  }
  if (!labels.finish()) cannotWrite("Error writing label file", labels);
  logInfo("done\n");

  logInfo("Writing binary data to file %s ... ", dataFile.c_str());
  AtomicOutput data(dataFile);
  if (!data.ok()) cannotWrite("Failed to create binary data file", data);
  const size_t required = size_t(n) * size_t(m);
  size_t written = required ? std::fwrite(origData.data.data(), sizeof(double), required, data.file()) : 0;
  if (!data.finish()) cannotWrite("Error writing data file", data);
  if (!data.commit()) cannotWrite("Error writing data file", data);
  if (!labels.commit()) cannotWrite("Error writing label file", labels);
  logInfo("Writing completed (%d values written)\n", static_cast<int>(written));
}

std::string diagFileName(const char* filename) {
  std::string name = std::string(filename) + ".diag";
  if (commSplit()) name += "." + std::to_string(commRank());
  return name;
}

void recordDiag(const char* filename, const double* diag, int n) {
  writeDiagFile(diagFileName(filename).c_str(), diag, n);
}

void writeDiagFile(const char* path, const double* diag, int n) {
  TARN_CHECK(n >= 0, "n >= 0");
  const std::string diagFilename = path;
  AtomicOutput out(diagFilename);
  if (out.ok() && n) std::fwrite(diag, sizeof(double), size_t(n), out.file());
  if (!out.ok() || !out.commit()) {
    tarnFail(stderr, -1,
             formatText("Cannot write work file %s: %s\n", diagFilename.c_str(), out.reason().c_str()));
  }
}

void readDiag(const char* filename, double* diag, int n) {
  TARN_CHECK(n >= 0, "n >= 0");
  std::string diagFilename = diagFileName(filename);
  FilePtr fp(std::fopen(diagFilename.c_str(), "rb"));
  if (!fp) {
    const int err = errno;
    logPrintf(LogLevel::Error, "Cannot open work file %s: %s\n", diagFilename.c_str(), std::strerror(err));
    tarnVariableFailure(kUnit, __LINE__, "Fp", -1);
  }
  size_t got = n ? std::fread(diag, sizeof(double), size_t(n), fp.get()) : 0;
  fp.reset();
  if (got != size_t(n)) {
    tarnFail(stderr, -1,
             formatText("Not enough data in file %s (%d values required, %zu read)\n", diagFilename.c_str(),
                        n, got));
  }
}

}  // namespace svmtarn
