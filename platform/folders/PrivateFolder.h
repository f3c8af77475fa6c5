#pragma once
// The suite's own per-user data folders are private to their user: each is mode 0700. A descriptor that ever
// reaches one of them (a file handed out from there, an entry someone managed to put there) then cannot
// climb `..` to the rest of the user's files, and nobody else looks into them. Such folders are made one by
// one beneath the folder before, with mode 0700 from the start, never through a link, except the first of
// them: a user may keep it elsewhere (on another disk) through a link of their own.
#include <filesystem>

#include "core/Fd.h"
#include "core/Result.h"

namespace platform {

// Opens the folder `folder` (an O_PATH handle), making what is missing of it. `privateFrom` is `folder` or a
// folder above it (empty: `folder` itself): from it down to `folder`, each folder is made with mode 0700
// where it is missing and given mode 0700 where it is there. `privateFrom` itself may be a link that the
// effective user owns (its owner is that of the link itself, not of where it leads): it is followed to the
// folder it leads to, which is given mode 0700 only when it is that user's too and is used as it is
// otherwise. Below `privateFrom` no link is followed; a link of someone else at `privateFrom`, a link below
// it, or another entry that is no folder on the way fails the call. Above `privateFrom` links are followed
// and the folders that are missing are made with mode 0700; those that are there are left as they are.
Result<Fd> openPrivateFolder(const std::filesystem::path& folder, const std::filesystem::path& privateFrom = {});

} // namespace platform
