#pragma once
// Where artifact files live: one of 256 folders named by the first two digits of the hash.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Utilities/Hash128.h"

// "Library/Artifacts/" + the hash's first two hex digits + "/" + its 32 hex digits, relative
// to the database root.
core::string GetArtifactPath(const Hash128& hash);
// Creates the folders "00" to "ff" below projectPath + "/Library/Artifacts"; a folder that
// cannot be created is skipped (and reported by the creation).
void CreateArtifactFolders(const core::string& projectPath);
