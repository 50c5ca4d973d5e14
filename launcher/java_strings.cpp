// Text from the command line and the block on its way into Java strings. The bytes are read as
// UTF-8 the way the java command reads its arguments in a UTF-8 locale, and handed over as
// UTF-16: NewStringUTF would take the JVM's modified UTF-8, which gives invalid bytes no meaning
// (they came out as other characters or were dropped, and an overlong "/" became a "/").
#include <jni.h>

#include <string>

#include "launcher/jvm_launch_steps.h"
#include "platform/utf8.h"

namespace tavrel {

jstring java_string(JNIEnv* env, std::string_view bytes)
{
    std::u16string units = platform::utf16_from_utf8(bytes);
    static_assert(sizeof(jchar) == sizeof(char16_t));
    return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
}

}  // namespace tavrel
