// What the runs over FILE operands (-i, -t, --rekey) refuse of them before
// a walk or an open: a name that is a symbolic link (one rule for every
// run: never followed, an input error; "DIR/" names what a link to a
// directory leads to), and the pass-phrase file itself, by device and
// inode, wherever it stands in the set. It only looks: nothing is opened.
#pragma once

#include <vector>

#include "cli/failure.h"
#include "cli/options.h"
#include "cli/set_report.h"
#include "engine/file_set.h"

namespace cli {

// An operand that is a symbolic link, dangling or not, unless it ends in
// '/': its failure (an input error) naming it; else none.
Failure link_operand(const char* name);

// The operands less those that are links, each of which is told as a
// failure on standard error and counted in `tally`.
std::vector<const char*> operands_not_links(const std::vector<const char*>& operands, Tally& tally);

// The pass-phrase files of the options (--pass-file, and with --rekey
// --new-pass-file) as device and inode, looked at once; a file of the
// set that is one of them is never processed.
class PassFiles {
  public:
    explicit PassFiles(const Options& o);
    // Whether `path` (not followed where it is a link, unless `follow`)
    // is one of them.
    bool holds(const char* path, bool follow = false) const;
    // The entries less those that are one of them, each told as skipped
    // (unless quiet) and counted in `tally`.
    void leave_out(std::vector<file_set::Entry>& files, bool quiet, Tally& tally) const;

  private:
    struct Id {
        dev_t dev;
        ino_t ino;
    };
    std::vector<Id> ids_;
};

// Why a pass-phrase file among the files is left as it is: as a failure
// of a single FILE, and as the skip of a file of a set.
inline constexpr const char* kPassFileLeft =
    "is the pass-phrase file: it is left as it is (the key would be lost with it)";
inline constexpr const char* kPassFileSkipped =
    "the pass-phrase file, left as it is (the key would be lost with it)";

} // namespace cli
