// The installer script's text. Only checked values stand in it (the description's checks leave
// no line break or quote that could end a comment), and every expansion in it is quoted.
#include "tools/pack/installer_script.h"

#include "update_format/keys.h"

namespace tavrel {
namespace {

// Builds the installer as one string: a shell head with sizes and digests, this fixed body, then
// the program, the description and the archive end to end. installer_file measures and hashes the
// parts, script writes the results as shell variables, and the body cuts each part out by offset
// and compares its digest before running the program. The offsets are sums of the sizes before
// them, so installer_file must append the parts in the order of the `part` calls here. The closing
// `exit 0` keeps the shell from reading on into the binary bytes.
constexpr const char* script_body = R"SH(set -eu
fail() { printf '%s\n' "$*" >&2; exit 1; }
self=$0
[ -f "$self" ] || fail "Run this installer as a file (sh FILE), not from a pipe."
for tool in tail head sha256sum mktemp tar; do
  command -v "$tool" >/dev/null 2>&1 || fail "The installer needs $tool, which this system lacks."
done
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-installer.XXXXXX") || fail "Cannot make a temporary folder."
trap 'rm -rf -- "$work"' EXIT
trap 'exit 1' HUP INT TERM
# part NAME START SIZE SHA256: the bytes of this file from START on, SIZE of them, checked.
part() {
  tail -c +"$2" -- "$self" | head -c "$3" > "$work/$1"
  digest=$(sha256sum < "$work/$1")
  [ "${digest%% *}" = "$4" ] || fail "This installer is damaged (its $1 does not match); download it again."
}
part program "$program_start" "$program_size" "$program_sha256"
part description "$((program_start + program_size))" "$description_size" "$description_sha256"
part archive.tar.gz "$((program_start + program_size + description_size))" "$archive_size" "$archive_sha256"
chmod 700 "$work/program"
if [ "$#" -gt 0 ] && [ "$1" = "--uninstall" ]; then
  [ "$#" -eq 1 ] || fail "--uninstall takes nothing more."
  "$work/program" uninstall --description "$work/description"
else
  "$work/program" install --archive "$work/archive.tar.gz" --description "$work/description" "$@"
fi
exit 0
)SH";

// The body compares this as plain text with the output of sha256sum, so it has to be lowercase
// hex.
std::string digest(std::span<const char> bytes)
{
    return trust::sha256_hex(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

struct Part {
    std::size_t size;
    std::string sha256;
};

// Apart from `start`, the same arguments give the same text, so the length changes only with the
// number of digits in `start`. The loop in installer_file relies on that.
std::string script(const InstallDescription& d, std::size_t start, const Part& program,
                   const Part& description, const Part& archive)
{
    std::string text = "#!/bin/sh\n";
    text += "# Installs " + d.name + " " + d.version + " for the current user, without root: into\n";
    text += "# ${XDG_DATA_HOME:-~/.local/share}/" + d.identifier + " (or --dir FOLDER), with a menu "
            "entry, its icon\n# and the command ~/.local/bin/" + d.executable + ".\n";
    text += "#   sh THIS-FILE                 install, or replace an installed copy (your data stays)\n"
            "#   sh THIS-FILE --dir FOLDER    install into FOLDER\n"
            "#   sh THIS-FILE --uninstall     remove what the install wrote\n";
    // These assignments must come before the body, where `set -u` makes an unset variable an
    // error. They hold only digits and hex, so they need no quotes.
    text += "program_start=" + std::to_string(start) + "\n";
    text += "program_size=" + std::to_string(program.size) + "\n";
    text += "program_sha256=" + program.sha256 + "\n";
    text += "description_size=" + std::to_string(description.size) + "\n";
    text += "description_sha256=" + description.sha256 + "\n";
    text += "archive_size=" + std::to_string(archive.size) + "\n";
    text += "archive_sha256=" + archive.sha256 + "\n";
    return text + script_body;
}

}  // namespace

std::string installer_file(const InstallDescription& d, std::span<const char> program,
                           std::span<const char> archive)
{
    const std::string description = description_text(d);
    // The script names the offset of its first part, which is its own length plus one: written
    // until the length it names is the length it has.
    const Part parts[] = {{program.size(), digest(program)},
                          {description.size(), digest(description)},
                          {archive.size(), digest(archive)}};
    // The offset counts from 1, as `tail -c +N` does. If the head is 2900 bytes long with start 1,
    // the loop sets 2901 and the head grows by three digits to 2903. It then sets 2904, the length
    // stays 2903, and the loop ends.
    std::size_t start = 1;
    std::string head = script(d, start, parts[0], parts[1], parts[2]);
    while (head.size() + 1 != start) {
        start = head.size() + 1;
        head = script(d, start, parts[0], parts[1], parts[2]);
    }
    std::string file = head;
    // Appending by pointer and size keeps NUL bytes in the binary parts.
    file.append(program.data(), program.size());
    file += description;
    file.append(archive.data(), archive.size());
    return file;
}

}  // namespace tavrel
