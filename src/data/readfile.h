// Data sets in memory and the readers of every supported data file format:
// SVMlight / LibSVM sparse text, SVMlight dense text, SVMTorch text and the
// program's own binary pair (<name>.lab with the size and the labels,
// <name>.dat with the raw doubles). Also the conversion mode and the
// kernel-diagonal work file (<name>.diag).
//
// Sizes and format come from the read settings. Every failure prints one
// line naming the file (and line) on standard error and throws TarnError
// (status -1).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace svmtarn {

// Input format codes of ReadSettings::inputFormat.
enum InputFormatCode {
  kFormatSVMTorch = 0,
  kFormatSVMlight = 1,
  kFormatSVMlightDense = 2,
  kFormatSvmTarnBinary = 5,
};

// How a data file is read.
struct ReadSettings {
  int inputFormat = kFormatSvmTarnBinary;  // an InputFormatCode
  int maxSamples = 2147483647;             // at most this many data points
  int sized = 0;                           // 1: sizes from maxSamples and numFeatures instead of the file
  int numFeatures = 255;                   // feature count when sized
  double sampleFraction = 1.0;             // fraction of the data points used
  // Training over several processes (src/util/comm.h): each process reads
  // only its contiguous range of the points; sizeData is then the process's
  // own count and the feature count is that of the whole file.
  bool splitPoints = false;
  // The sparse text reader keeps its lines as they are for a caller that
  // stores them sparse: no limit on the pairs of a line and no check of the
  // dense array they would make.
  bool keepSparse = false;
  // Labels are real targets (regression): an SVMTorch file's last column may
  // be any number, not only a whole one.
  bool realLabels = false;
};

// The range of the points of a data file that one process reads.
struct PointShare {
  long first = 0;   // index of the process's first point in the file
  long count = 0;   // points of the process
  long total = 0;   // points of all processes
  long offset = 0;  // byte offset of the line of the first point
  long line = 1;    // line number of the first point
};

// Advises the system to back the whole large pages inside the array of
// `bytes` bytes at `data` with large pages: a large array read from a file
// then costs far fewer page faults as it fills.
void adviseLargePages(const void* data, size_t bytes);

// Splits the point lines of the text file `filename` (after `headerLines`
// lines) over the processes: the first process scans the line starts once
// (at most `limit` point lines; blank lines are no points) and sends every
// process its share. Collective.
PointShare sharePointLines(const char* filename, int headerLines, long limit);

// One sparse data line: `count` values with their feature numbers
// (counted from 1, ascending). `next` is the following line in file order
// (null for the last one); it stays valid while the owning list is unchanged.
struct SparseNode {
  double label = 0.0;
  std::vector<double> data;  // count values
  std::vector<int> index;    // count feature numbers, from 1
  int count = 0;
  SparseNode* next = nullptr;
};

// A labelled data set. A reader fills either `data` (dense) or `sparseList`;
// convertSparseToDense adds `data` to a sparse set and keeps the list.
// An empty vector stands for an absent array.
struct DataSet {
  int sizeData = 0;                    // points in use; -1 before the dimension scan: point count not needed
  int sizeFeatures = 0;                // features per point
  std::vector<double> data;            // sizeData rows of sizeFeatures values, row after row
  std::vector<double> target;          // one label per point (+1 / -1)
  std::vector<SparseNode> sparseList;  // sparse rows, one per data line read
};

// Largest number of features of the dense readers and of index:value pairs on a sparse line.
constexpr int kMaxFeatures = 2500;

// Reads `filename` into `dataset` in the format of settings.inputFormat
// (0 SVMTorch, 1 SVMlight sparse, 2 SVMlight dense, 5 binary pair) and
// closes with the line "Read N points of M features from <filename>".
// Blank lines of the text formats are skipped; a feature index given twice
// on a line, a size that contradicts the file (-sized) and a dense array
// larger than the machine's memory are refused with the file and line.
// `block` only appears in a progress message. Returns 0.
int readData(DataSet* dataset, const char* filename, int block, const ReadSettings& settings);

// Dimension scan: stores the number of points to use in sizeData (after
// maxSamples, sized and sampleFraction) and the feature count in
// sizeFeatures; returns the number of points. With sizeData == -1 on entry
// (and not sized) the dense text format does not count its lines and leaves
// sizeData at -1.
int readDimensions(DataSet* dataset, const char* filename, const ReadSettings& settings);

// The format readers called by readData; each returns 0.
int readSparseData(DataSet* dataset, const char* filename, const ReadSettings& settings);
int readDataSVMTorchFormat(DataSet* dataset, const char* filename, int block, const ReadSettings& settings);
int readDataSVMlightDenseFormat(DataSet* dataset, const char* filename, int block,
                                const ReadSettings& settings);
int readDataSvmTarnBinaryFormat(DataSet* dataset, const char* filename, int block,
                                const ReadSettings& settings);

// Binary pair step of the dimension scan: reads "points features" from the
// first line of the open label file `fp` (named `labelFile` in messages).
void readDimensionsSvmTarnBinaryFormat(FILE* fp, const char* labelFile, int* points, int* features);

// Sparse text lines as compressed rows: one label per line, and per line
// its feature numbers (from 0, ascending) and values at
// [indptr[i], indptr[i + 1]) of `indices` and `values`.
struct SparseRows {
  std::vector<double> labels;
  std::vector<std::int64_t> indptr{0};
  std::vector<std::int32_t> indices;
  std::vector<double> values;
  long lines() const { return static_cast<long>(labels.size()); }
};

// readData for sparse text straight into compressed rows: the lines,
// checks, messages and sizes of readSparseData (sizeData and sizeFeatures
// land in `sizes`, whose arrays stay empty), without a node per line.
int readSparseRows(DataSet* sizes, SparseRows* rows, const char* filename, const ReadSettings& settings);

// Fills `data` from `sparseList` (which stays in place); with settings.sized
// the sizes are settings.maxSamples and settings.numFeatures.
void convertSparseToDense(DataSet* origData, const ReadSettings& settings);

// Releases every array of the data set; the record stays with the caller.
void freeOriginalData(DataSet* dataset);

// Name of the file to read for the data file name `dataFile`: with the binary
// format ".lab" is appended unless the name already holds it. `block` does
// not change the name.
std::string createFileName(const char* dataFile, int block, int inputFormat);

// Conversion mode: reads the data file `name` as the settings say and
// writes the binary pair <name>.lab and <name>.dat.
void convertData(const char* name, const ReadSettings& settings);

// Name of the kernel-diagonal work file of `filename`: <filename>.diag, and
// over several processes <filename>.diag.<rank> (each holds its own points).
std::string diagFileName(const char* filename);

// Kernel-diagonal work file <filename>.diag: n doubles in machine byte order.
void recordDiag(const char* filename, const double* diag, int n);
// The same n doubles to the file `path` itself.
void writeDiagFile(const char* path, const double* diag, int n);
void readDiag(const char* filename, double* diag, int n);

}  // namespace svmtarn
