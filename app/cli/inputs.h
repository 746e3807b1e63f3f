// The input list of the convert command: paths from the command line and
// from list files, folders expanded to the files a reader exists for, names
// given twice dropped, and the part of the list one shard of a larger run
// converts.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace lumora {

// One source of the run, in input order.
struct TCliSource {
  std::string Path;  // as given, or found in a folder
  // Why it is not converted ("no such file", "already listed"...); "" when
  // it goes into the run.
  std::string Skip;
};

struct TCliInputOptions {
  // List files: one path a line (a trailing "\r" dropped, empty lines
  // skipped), or NUL-separated paths; "-" is `in`.
  std::vector<std::string> FilesFrom;
  bool NulSeparated = false;
  std::istream* In = nullptr;
  // Folders are expanded to their files; with Recursive, their subfolders'
  // too (links to folders are not followed).
  bool Recursive = false;
};

// The sources: the paths of `paths` (command-line order), then those of each
// list file. A folder stands for the files in it that a reader exists for,
// sorted by name, leaving out names beginning with "."; a path that names a
// source already taken (the same file by its absolute, normalized path) is
// kept with the reason "already listed". False with `error` when a list file
// cannot be read.
bool CollectCliSources(const std::vector<std::string>& paths, const TCliInputOptions& options,
                       std::vector<TCliSource>& sources, std::string& error);

// "K/N" with 1 <= K <= N: the K-th of N shards. False otherwise.
bool ParseCliShard(const std::string& text, int& k, int& n);

// The K-th of N shards of the sources: the list sorted by path (byte order),
// and of it the positions p (0-based) with p mod N = K - 1, in that order.
// Every shard computes the same partition from the same input, whatever the
// machine, so N runs with K = 1..N together take every source exactly once.
std::vector<TCliSource> CliShard(std::vector<TCliSource> sources, int k, int n);

}  // namespace lumora
