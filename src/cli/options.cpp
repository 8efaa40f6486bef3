#include "cli/options.h"

#include <langinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cli/b_search.h"

namespace {

// Built-in options shown in the usage text; "=" (keyword list) has no row.
struct BuiltinOption {
  const char* name;
  const char* description;
};

const BuiltinOption opts[] = {
    {"?", "show this help on usage"},
    {"v", "just show version"},
};
constexpr int optsCount = 2;

// Splits a description that begins with "=" into its placeholder and help text.
void splitPlaceholder(const char* d, int* placeholderLen, const char** rest) {
  const char* p = d;
  while (static_cast<unsigned char>(*p) > 32) ++p;
  *placeholderLen = static_cast<int>(p - d);
  *rest = *p ? p + 1 : p;
}

void printKeywordRow(FILE* f, const Keyword* kw, int width) {
  if (!kw->description) {
    std::fprintf(f, "\t-%s\n", kw->name);
  } else if (*kw->description == '=') {
    int len;
    const char* rest;
    splitPlaceholder(kw->description, &len, &rest);
    std::fprintf(f, "\t-%s%-*.*s{%s}\n", kw->name, width - static_cast<int>(std::strlen(kw->name)), len,
                 kw->description, rest);
  } else {
    std::fprintf(f, "\t-%-*s{%s}\n", width, kw->name, kw->description);
  }
}

[[noreturn]] void badOption(char* program, char* arg, OptionInfo* oi) {
  std::fprintf(stderr, "%s: bad option %s\n", program, arg);
  usage(oi, 1);
}

}  // namespace

void usage(OptionInfo* oi, int status) {
  FILE* f = status == 0 ? stdout : stderr;
  std::fprintf(f, "%s:\n", oi->banner);
  std::fprintf(f, "\n%s\n", oi->aboutText);
  std::fprintf(f, "usage: %s [options] %s\n", oi->programName, oi->argumentText);
  if (oi->usageLines)
    for (const char* const* line = oi->usageLines; *line; ++line) std::fprintf(f, "%s\n", *line);
  std::fprintf(f, "\nOptions:\n");
  int width = kw_width(oi->options, oi->optionCount, nullptr);
  int b = 0;
  for (int i = 0; i < oi->optionCount; ++i) {
    const Keyword* kw = &oi->options[i];
    while (b < optsCount && std::strcmp(opts[b].name, kw->name) <= 0) {
      if (std::strcmp(opts[b].name, kw->name) < 0)
        std::fprintf(f, "\t-%-*s{%s}\n", width, opts[b].name, opts[b].description);
      ++b;
    }
    printKeywordRow(f, kw, width);
  }
  for (; b < optsCount; ++b) std::fprintf(f, "\t-%-*s{%s}\n", width, opts[b].name, opts[b].description);
  std::fflush(f);
  std::exit(status);
}

void show_version(OptionInfo* oi) {
  std::tm when{};
  when.tm_year = oi->buildYear - 1900;
  when.tm_mon = oi->buildMonth - 1;
  when.tm_mday = oi->buildDay;
  when.tm_isdst = -1;
  std::mktime(&when);
  char date[256];
  if (std::strftime(date, sizeof date, nl_langinfo(D_FMT), &when) == 0) date[0] = 0;
  std::printf("%s:\n", oi->banner);
  std::printf("Version: %s\t(built %s)\n", oi->version, date);
}

void show_keywords(OptionInfo* oi) {
  int width = kw_width(oi->keywords, oi->keywordCount, nullptr);
  for (int i = 0; i < oi->keywordCount; ++i) {
    const Keyword* kw = &oi->keywords[i];
    if (!kw->description) {
      std::printf("%s\n", kw->name);
    } else if (*kw->description == '=') {
      int len;
      const char* rest;
      splitPlaceholder(kw->description, &len, &rest);
      std::printf("%s%-*.*s%s\n", kw->name, width - static_cast<int>(std::strlen(kw->name)), len,
                  kw->description, rest);
    } else {
      std::printf("%-*s%s\n", width, kw->name, kw->description);
    }
  }
}

char* getstub(char*** pargv, OptionInfo* oi) {
  char** argv = *pargv;
  char* program = argv[0];
  if (!argv[0] || !argv[1]) usage(oi, 0);
  ++argv;
  for (char* arg; (arg = *argv) != nullptr;) {
    if (*arg != '-') {
      *pargv = argv;
      return arg;
    }
    char* cursor = arg + 1;
    auto* kw = static_cast<Keyword*>(
        b_search(oi->options, sizeof(Keyword), oi->optionCount, &cursor, &oi->separator));
    if (kw) {
      if (*cursor) {
        kw->valueFunction(oi, kw, cursor);
        ++argv;
      } else if (argv[1]) {
        char* next = argv[1];
        char* after = kw->valueFunction(oi, kw, next);
        argv += after != next ? 2 : 1;
      } else {
        char empty[1] = {0};
        kw->valueFunction(oi, kw, empty);
        ++argv;
      }
      continue;
    }
    if (arg[1] && !arg[2]) {
      switch (arg[1]) {
        case '?':
          usage(oi, 0);
        case 'v':
          show_version(oi);
          std::fflush(stdout);
          std::exit(0);
        case '=':
          show_keywords(oi);
          std::fflush(stdout);
          std::exit(0);
        default:
          break;
      }
    }
    badOption(program, arg, oi);
  }
  *pargv = argv;
  return nullptr;
}
