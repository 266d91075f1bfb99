#include "hub/platform/AndroidProcessData.h"

#include "engine/base/Log.h"

#include <memory>
#include <utility>

namespace hub {

using engine::BridgeValue;
using engine::JavaClass;
using engine::JavaObject;

engine::Status AndroidProcessData::ToastShow(const std::string& text, const JavaObject* activity) {
    engine::Log::Info(text);
    return Toast(text, activity);
}

engine::Status AndroidProcessData::ToastStringShow(const std::string& value, const JavaObject* activity) {
    return Toast(value, activity);
}

engine::Result<JavaObject> AndroidProcessData::toJavaString(const std::string& s) {
    return JavaObject::Construct("java.lang.String", {s});
}

engine::Status AndroidProcessData::Toast(const std::string& text, const JavaObject* activity) {
    JavaObject fetched;
    if (!activity || !*activity) {
        auto current = JavaObject::CurrentActivity();
        if (!current) return current.error();
        fetched = std::move(*current);
        activity = &fetched;
    }
    auto context = activity->Call<JavaObject>("getApplicationContext");
    if (!context) return context.error();
    // The UI thread's action owns the context until it has run.
    auto held = std::make_shared<JavaObject>(std::move(*context));
    return activity->RunOnUiThread([held, text] {
        auto shown = [&]() -> engine::Status {
            auto javaText = toJavaString(text);
            if (!javaText) return javaText.error();
            JavaClass toast(ToastClass);
            auto length = toast.GetStatic<int32_t>("LENGTH_SHORT");
            if (!length) return length.error();
            auto made = toast.CallStatic<JavaObject>("makeText", {held->Arg(), javaText->Arg(), BridgeValue(*length)});
            if (!made) return made.error();
            return made->Call<void>("show");
        }();
        if (!shown) engine::Log::Error("AndroidProcessData: the toast \"" + text + "\" was not shown: " + shown.message());
    });
}

} // namespace hub
