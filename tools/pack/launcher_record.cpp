// tavrel-pack reuses the launcher's block parser, and the launcher library that holds it also
// holds the alert code, which reads the process's launch record. tavrel-pack never uses that
// record; it is defined here only so that the library links into a program other than the launcher.
#include "launcher/config/burned_in_data.h"

namespace tavrel {
BurnedInData data;
}  // namespace tavrel
