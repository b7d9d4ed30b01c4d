// The operands' refusals. A link among the operands is judged here for
// every kind of run so that each says the same; the walk and the in-place
// steps never follow one either, should a name become a link meanwhile.
#include "cli/operands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "core/path.h"
#include "core/quote.h"

namespace cli {

Failure link_operand(const char* name) {
    const std::size_t len = std::strlen(name);
    if (len > 0 && name[len - 1] == '/') return {};
    struct stat st {};
    // A name that lstat cannot look at passes as no link: whoever opens it next has the system's
    // reason to tell, as run_in_place does through file.open.
    if (lstat(name, &st) != 0 || !S_ISLNK(st.st_mode)) return {};
    return {.status = kExitInput,
            .path = name,
            .reason = "is a symbolic link, which is not followed: name what it leads to "
                      "(DIR/ for a directory)"};
}

std::vector<const char*> operands_not_links(const std::vector<const char*>& operands,
                                            Tally& tally) {
    std::vector<const char*> kept;
    for (const char* name : operands) {
        // The order of the names stays, and the pointers are the operands' own, not copies of the
        // text. One link does not end the loop, so every link is told in one run.
        if (Failure f = link_operand(name); !f.ok())
            tally.fail(report(f));
        else
            kept.push_back(name);
    }
    return kept;
}

PassFiles::PassFiles(const Options& o) {
    const bool rekey = o.action == Action::Rekey;
    for (const char* file :
         {o.source == PhraseSource::File ? o.pass_file : nullptr,
          rekey && o.new_key.source == PhraseSource::File ? o.new_key.pass_file : nullptr}) {
        // stat follows a link here, so the pair noted is that of the file itself. One that does
        // not exist adds no pair.
        struct stat st {};
        if (file != nullptr && stat(file, &st) == 0) ids_.push_back({st.st_dev, st.st_ino});
    }
}

bool PassFiles::holds(const char* path, bool follow) const {
    if (ids_.empty()) return false;
    struct stat st {};
    if (fstatat(AT_FDCWD, path, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return false;
    // Both numbers must match, as an inode number is unique only within its device. A hard link
    // under another name is therefore found too.
    for (const Id& id : ids_)
        if (id.dev == st.st_dev && id.ino == st.st_ino) return true;
    return false;
}

void PassFiles::leave_out(std::vector<file_set::Entry>& files, bool quiet, Tally& tally) const {
    if (ids_.empty()) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!holds(files[i].path().c_str())) {
            // Entries move down over the gaps in their order: of A, P, B with P the phrase file, B
            // moves from 2 to 1 and two remain. The test avoids moving an entry onto itself.
            if (kept != i) files[kept] = std::move(files[i]);
            ++kept;
            continue;
        }
        ++tally.skipped;
        if (quiet) continue;
        say((core::quoted(files[i].path().c_str()) + ": skipped: " + kPassFileSkipped).c_str());
    }
    files.resize(kept);
}

} // namespace cli
