// The module as the host sees it: loaded with dlopen, reached only through the
// exported factory and the host's interfaces.
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host/extension_storage.h"
#include "host/peripheral_extension.h"
#include "plugin/loaded_module.h"

namespace {

// Every field is filled, with two parameters and non-empty machines and tags lists, so a copy that
// drops any part of the manifest fails the equality checks in FactoryCopiesTheHostManifestWhole.
ExtensionManifest full_host_manifest() {
    ExtensionManifest manifest;
    manifest.id = "hd-left";
    manifest.display_name = "Left disc";
    manifest.description = "Winchester on the left";
    manifest.module = "scsi-hard-disc";
    manifest.version = "2.1";
    manifest.category = "storage";
    manifest.path = "/opt/tamblix/extensions/scsi-hard-disc.so";
    manifest.parameters = {{"scsi-id", "SCSI ID", "integer", 1, 2, "0"},
                           {"image", "Image", "path", 0, 1, ""}};
    manifest.machines = {"bbc-b", "master-128"};
    manifest.tags = {"storage", "scsi"};
    return manifest;
}

// Runs nm on the shared object and keeps the third whitespace-separated field of each output line
// as a symbol name; if popen fails the set comes back empty, which makes the export check fail
// instead of stopping the test.
std::set<std::string> exported_symbols(const std::string& path) {
    std::set<std::string> names;
    FILE* nm = popen(("nm -D --defined-only '" + path + "'").c_str(), "r");
    if (nm == nullptr) {
        return names;
    }
    char line[512];
    while (std::fgets(line, sizeof line, nm) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        names.insert(name);
    }
    pclose(nm);
    return names;
}

// The module is loaded per test by the fixture member, and locals in a test body are destroyed
// before the fixture, so every extension created here dies while its code is still loaded.
class PluginModuleTest : public ::testing::Test {
protected:
    LoadedModule module_;
};

TEST_F(PluginModuleTest, ExportsOnlyTheFactory) {
    // Exactly one defined dynamic symbol may appear; any extra exported helper breaks this
    // equality.
    EXPECT_EQ(exported_symbols(TAMBLIX_MODULE_PATH), std::set<std::string>{"tamblix_create_extension"});
    ASSERT_NE(module_.factory(), nullptr);
}

TEST_F(PluginModuleTest, FactoryCopiesTheHostManifestWhole) {
    const ExtensionManifest host_manifest = full_host_manifest();
    const ExtensionManifest before = host_manifest;

    std::unique_ptr<Extension> extension = module_.create(host_manifest);

    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(extension->manifest_, host_manifest);
    EXPECT_EQ(extension->manifest_.parameters, host_manifest.parameters);
    EXPECT_EQ(extension->manifest_.machines, host_manifest.machines);
    EXPECT_EQ(extension->manifest_.tags, host_manifest.tags);
    EXPECT_EQ(extension->name(), "hd-left");
    EXPECT_TRUE(extension->config_.empty());
    // The factory takes the manifest by const reference and must copy it; the host's object
    // compares equal to its earlier copy afterwards.
    EXPECT_EQ(host_manifest, before);
    extension.reset();  // destroyed through Extension while the module is loaded
}

TEST_F(PluginModuleTest, SlotsReportTheFixedFacts) {
    std::unique_ptr<Extension> extension = module_.create(full_host_manifest());
    auto* peripheral = dynamic_cast<PeripheralExtension*>(extension.get());
    ASSERT_NE(peripheral, nullptr);

    const auto deps = peripheral->attaches_to();
    ASSERT_EQ(deps.size(), 1u);
    EXPECT_EQ(deps[0], "scsi");
    // Two calls must expose the same storage, so attaches_to has to refer to fixed data rather
    // than build a new container each time.
    EXPECT_EQ(peripheral->attaches_to().data(), deps.data());
    EXPECT_TRUE(peripheral->provides().empty());
    EXPECT_TRUE(extension->rpc_dispatchers().empty());

    ASSERT_NE(extension->ui(), nullptr);
    // The UI part is one object owned by the extension, not made on each call.
    EXPECT_EQ(extension->ui(), extension->ui());

    auto* storage_part = dynamic_cast<ExtensionStorage*>(extension.get());
    ASSERT_NE(storage_part, nullptr);
    // storage() hands back the extension itself seen through its ExtensionStorage base.
    EXPECT_EQ(extension->storage(), storage_part);
    // The configuration is changed after creation, so devices() must read config_ on each call;
    // scsi-id "5" gives the label checked below.
    extension->config_ = {{"scsi-id", "5"}, {"id", "hd5"}};
    EXPECT_EQ(extension->storage()->devices(), storage_part->devices());
    EXPECT_EQ(storage_part->devices().at(0).label, "Hard Disc Drive 5");
}

}  // namespace
