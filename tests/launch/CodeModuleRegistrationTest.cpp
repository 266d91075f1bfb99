// Registration scopes: what code being loaded registers can be taken back, and it cannot take
// over names registered outside it.
#include "engine/core/ComponentRegistry.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/ui/UIEvent.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct HostThing : engine::Component {
    int clicks = 0;
    void OnPoke() { ++clicks; }
};
struct ModuleThing : engine::Component {
    int clicks = 0;
    void OnPoke() { ++clicks; }
    void OnOwn() { ++clicks; }
    void OnValue(int value) { clicks += value; }
};

class RegistrationScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::ComponentRegistry::Register<HostThing>("ScopeTestHost");
        engine::UIActions::Register<HostThing>("OnPoke", &HostThing::OnPoke);
    }
    void TearDown() override {
        for (const char* name : {"ScopeTestHost", "ScopeTestModule", "ScopeTestAlias"})
            engine::ComponentRegistry::Remove(name);
    }
    std::vector<std::string> errors() const { return log_.Lines(engine::LogType::Error); }
    hubtest::LogCapture log_;
};

TEST_F(RegistrationScopeTest, RollbackTakesBackWhatTheScopeRegisteredAndCommitKeepsIt) {
    auto* host = engine::GameObject::Create("host");
    auto* hostThing = host->AddComponent<HostThing>();
    auto* object = engine::GameObject::Create("module");
    auto* thing = object->AddComponent<ModuleThing>();
    {
        engine::RegistrationScope scope("code module rolled");
        engine::ComponentRegistry::Register<ModuleThing>("ScopeTestModule");
        engine::UIActions::Register<ModuleThing>("OnOwn", &ModuleThing::OnOwn);
        engine::UIActions::Register<ModuleThing>("OnPoke", &ModuleThing::OnPoke);  // a new type's handler: allowed
        EXPECT_TRUE(engine::ComponentRegistry::Has("ScopeTestModule"));
        EXPECT_TRUE(engine::UIActions::Invoke(*object, "OnOwn"));
        scope.Rollback();
    }
    EXPECT_FALSE(engine::ComponentRegistry::Has("ScopeTestModule"));
    EXPECT_EQ(engine::ComponentRegistry::NameOf(*thing), "");
    EXPECT_FALSE(engine::UIActions::Invoke(*object, "OnOwn"));
    EXPECT_FALSE(engine::UIActions::Invoke(*object, "OnPoke"));
    EXPECT_TRUE(engine::UIActions::Invoke(*host, "OnPoke")) << "the host's handler of the same name stays";
    EXPECT_EQ(hostThing->clicks, 1);

    {
        // A scope closed without Commit rolls back too.
        engine::RegistrationScope scope("code module dropped");
        engine::ComponentRegistry::Register<ModuleThing>("ScopeTestModule");
    }
    EXPECT_FALSE(engine::ComponentRegistry::Has("ScopeTestModule"));

    engine::RegistrationScope scope("code module kept");
    engine::ComponentRegistry::Register<ModuleThing>("ScopeTestModule");
    engine::UIActions::Register<ModuleThing>("OnOwn", &ModuleThing::OnOwn);
    scope.Commit();
    EXPECT_TRUE(engine::ComponentRegistry::Has("ScopeTestModule"));
    EXPECT_TRUE(engine::UIActions::Invoke(*object, "OnOwn"));
    EXPECT_TRUE(errors().empty());
    engine::GameObject::Destroy(host, engine::DestroyMode::Immediate);
    engine::GameObject::Destroy(object, engine::DestroyMode::Immediate);
}

TEST_F(RegistrationScopeTest, NamesAndTypesRegisteredOutsideAreRefusedWithALine) {
    auto* object = engine::GameObject::Create("host");
    auto* thing = object->AddComponent<HostThing>();
    {
        engine::RegistrationScope scope("code module greedy");
        engine::ComponentRegistry::Register<ModuleThing>("ScopeTestHost");  // the host's name
        engine::ComponentRegistry::Register<HostThing>("ScopeTestAlias");   // the host's type, renamed
        engine::UIActions::Register<HostThing>("OnPoke", &HostThing::OnPoke);
        EXPECT_EQ(scope.refused(), 3);
        scope.Commit();
    }
    EXPECT_EQ(errors(), (std::vector<std::string>{
                           "code module greedy: the component \"ScopeTestHost\" is registered already outside it; the "
                           "registration is refused",
                           "code module greedy: the component type of \"ScopeTestAlias\" (as \"ScopeTestHost\") is "
                           "registered already outside it; the registration is refused",
                           "code module greedy: the button handler \"OnPoke\" of its component type is registered "
                           "already outside it; the registration is refused"}));
    EXPECT_EQ(engine::ComponentRegistry::NameOf(*thing), "ScopeTestHost");
    EXPECT_FALSE(engine::ComponentRegistry::Has("ScopeTestAlias"));
    auto made = engine::ComponentRegistry::Create("ScopeTestHost");
    EXPECT_NE(dynamic_cast<HostThing*>(made.get()), nullptr);
    EXPECT_TRUE(engine::UIActions::Invoke(*object, "OnPoke"));
    EXPECT_EQ(thing->clicks, 1) << "one handler, the host's, ran";
    engine::GameObject::Destroy(object, engine::DestroyMode::Immediate);
}

// Handlers that take the event's argument are scoped the same way.
TEST_F(RegistrationScopeTest, HandlersWithAnArgumentAreScopedToo) {
    auto* object = engine::GameObject::Create("module");
    auto* thing = object->AddComponent<ModuleThing>();
    {
        engine::RegistrationScope scope("code module rolled");
        engine::UIActions::Register<ModuleThing>("OnValue", &ModuleThing::OnValue);
        EXPECT_TRUE(engine::UIActions::Invoke(*object, "OnValue", 5));
        scope.Rollback();
    }
    EXPECT_FALSE(engine::UIActions::Invoke(*object, "OnValue", 5));
    EXPECT_EQ(thing->clicks, 5);

    engine::UIActions::Register<ModuleThing>("OnValue", &ModuleThing::OnValue);  // the host's own
    {
        engine::RegistrationScope scope("code module greedy");
        engine::UIActions::Register<ModuleThing>("OnValue", &ModuleThing::OnValue);
        EXPECT_EQ(scope.refused(), 1);
        scope.Commit();
    }
    EXPECT_TRUE(engine::UIActions::Invoke(*object, "OnValue", 2));
    EXPECT_EQ(thing->clicks, 7) << "one handler, the host's, ran";
    engine::GameObject::Destroy(object, engine::DestroyMode::Immediate);
}

} // namespace
