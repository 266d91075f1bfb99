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
        HUBKIT_TRY_ASSIGN(auto current, JavaObject::CurrentActivity());
        fetched = std::move(current);
        activity = &fetched;
    }
    HUBKIT_TRY_ASSIGN(auto context, activity->Call<JavaObject>("getApplicationContext"));
    // The UI thread's action owns the context until it has run.
    auto held = std::make_shared<JavaObject>(std::move(context));
    return activity->RunOnUiThread([held, text] {
        auto shown = [&]() -> engine::Status {
            HUBKIT_TRY_ASSIGN(auto javaText, toJavaString(text));
            JavaClass toast(ToastClass);
            HUBKIT_TRY_ASSIGN(auto length, toast.GetStatic<int32_t>("LENGTH_SHORT"));
            HUBKIT_TRY_ASSIGN(auto made, toast.CallStatic<JavaObject>("makeText", {held->Arg(), javaText.Arg(), BridgeValue(length)}));
            return made.Call<void>("show");
        }();
        if (!shown) engine::Log::Error("AndroidProcessData: the toast \"" + text + "\" was not shown: " + shown.message());
    });
}

} // namespace hub
