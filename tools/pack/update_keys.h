// The key files of signed updates: `tavrel-pack generate-key` writes them, `bundle
// --public-key`, `publish` and `rotate-key` read them. A secret key file is one base64 line,
// mode 0600, and is never overwritten; FILE.pub beside it holds the public key.
#pragma once

#include <filesystem>

#include "update_format/keys.h"

namespace tavrel {

// Both functions that hold a secret key first make the process not dumpable: no core file,
// no ptrace or /proc reads by the user's other processes, for the rest of its life.
//
// Writes a new key pair to `secret_file` (mode 0600) and `secret_file` + ".pub" (mode 0644).
// Refuses, before writing anything, when either file exists; each file appears complete or not
// at all. Throws std::runtime_error with a message for the user.
void generate_key_files(const std::filesystem::path& secret_file);

// The public key file's name for a secret key file: FILE.pub.
std::filesystem::path public_key_file(const std::filesystem::path& secret_file);

// Reads a secret key file. Refuses a file that others than its owner may read (the key may
// already be exposed: make a new one) and a file that holds no secret key. Throws
// std::runtime_error naming the file, never quoting it.
void read_secret_key_file(const std::filesystem::path& path, trust::SecretKey& secret);

// Reads a public key file; throws std::runtime_error naming the file on failure.
trust::PublicKey read_public_key_file(const std::filesystem::path& path);

}  // namespace tavrel
