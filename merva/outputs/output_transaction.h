// How a run's outputs take their names: all of them together, once complete and checked,
// or none. Every file is written in a private folder beside its final name (made by
// mkdtemp, mode 0700, named ".merva-PID-XXXXXX"), under the name it will keep, so that
// every file a driver adds (.hdr, .prj, .aux.xml...) is named already. This is the only
// place that makes scratch paths; it alone tells the signal watcher and the message
// rewriter about them, and it removes only what this run made.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace merva {

// The files an output of import or segments consists of, in the directory `directory`.
struct FilesInDirectory {
  std::string directory;
  std::vector<std::string> names;
};

class OutputTransaction {
 public:
  // One dataset at `path`: /vsistdout/ (a stream: nothing to commit), or a name in an
  // existing directory that is nothing yet or a regular file (never a link, which is not
  // followed), and none of `inputs` (compared by device and inode). Fails, saying why,
  // before anything is written.
  OutputTransaction(const std::string& path, const std::vector<std::string>& inputs);
  // The files `files.names` in `files.directory`, each checked as a dataset's path is;
  // the directory is made, with its missing parents, when missing.
  OutputTransaction(const FilesInDirectory& files, const std::vector<std::string>& inputs);
  // Removes the private folder with what is in it, and after a failure the directories
  // this run made, each only when nothing else is in it.
  ~OutputTransaction();
  OutputTransaction(const OutputTransaction&) = delete;
  OutputTransaction& operator=(const OutputTransaction&) = delete;

  // The output's name as given, for messages (the directory of import and segments).
  const std::string& path() const { return path_; }
  bool streaming() const { return scratch_.empty(); }
  // Where a driver writes the dataset (the stream itself when streaming).
  std::string written() const;
  // Where the output file `name` is written (import and segments).
  std::string file(const std::string& name) const;
  // A path in the private folder for a file that is no output (a staging dataset...):
  // never moved into place.
  std::string scratch(const std::string& name);

  // Moves every output file into place at once, under an exclusive lock on the
  // directory so that two runs on one output never mix their files, then removes the
  // older dataset's own side files. Fails, with nothing moved, when a signal has asked
  // the run to end, a file is missing or its place holds something that is no regular
  // file. Once the first file has moved, signals wait: the run completes.
  void commit();

 private:
  void open_scratch();
  std::vector<std::string> written_names() const;
  std::vector<std::string> old_side_files() const;

  std::string path_;                // as given
  std::string folder_;              // the final directory with its slash, "" for "."
  std::vector<std::string> names_;  // the files expected; empty: whatever the driver wrote
  std::string main_;                // a dataset's own file name
  std::string scratch_;             // the private folder, empty when streaming
  std::set<std::string> scratch_names_;
  std::vector<std::string> made_;  // directories made, innermost first
  int scratch_lock_ = -1;          // held while the private folder is in use
  bool committed_ = false;
};

}  // namespace merva
