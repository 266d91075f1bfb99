#pragma once

#include "engine/base/Result.h"
#include "engine/platform/AndroidBridge.h"

#include <sstream>
#include <string>
#include <type_traits>

namespace hub {

// Short toasts through the platform's toast widget. Each toast uses the given activity, or
// fetches the current one, takes its application context and, on the activity's UI thread, makes
// the toast with the platform's makeText and shows it. The caller gets the errors of the steps it
// runs itself; one on the UI thread is logged there.
class AndroidProcessData {
public:
    static constexpr const char* ToastClass = "android.widget.Toast";

    // Logs `text`, then shows it.
    static engine::Status ToastShow(const std::string& text, const engine::JavaObject* activity = nullptr);
    // Shows the text form of `value`, without logging.
    static engine::Status ToastStringShow(const std::string& value, const engine::JavaObject* activity = nullptr);
    template <class T>
        requires std::is_arithmetic_v<T>
    static engine::Status ToastStringShow(T value, const engine::JavaObject* activity = nullptr) {
        std::ostringstream text;
        text.imbue(std::locale::classic());
        text << value;
        return ToastStringShow(text.str(), activity);
    }
    // A platform string object ("java.lang.String") made from `s`.
    static engine::Result<engine::JavaObject> toJavaString(const std::string& s);

private:
    static engine::Status Toast(const std::string& text, const engine::JavaObject* activity);
};

} // namespace hub
