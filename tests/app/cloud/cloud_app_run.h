// The real program with the stores pointed at the fake cloud server, and a OneDrive session as an earlier run
// saves it.

#pragma once

#include "tests/app/auth_e2e/app_run_fixture.h"

#include "app/services/cloud/cloud_service_config.h"
#include "app/services/cloud/one_drive_service.h"
#include "platform/storage/secure_storage_facade.h"
#include "tests/app/cloud/fake_cloud_server.h"

namespace kv::test {

class CloudAppRunTest : public AppRunTest {
 protected:
  void SetUp() override {
    AppRunTest::SetUp();
    beforeStart = [this](ScopedRootScope& root) {
      root.override<CloudServiceConfig>(cloudServiceConfigProvider, std::make_shared<CloudServiceConfig>(server.config()));
    };
  }

  FakeCloudServer server;

  static void saveOneDriveSession() {
    SecureKeyValueStore& storage = SecureStorageFacade::backend();
    await(storage.write(OneDriveService::kAccessTokenKey, QStringLiteral("ms-access-1")));
    await(storage.write(OneDriveService::kRefreshTokenKey, QStringLiteral("ms-refresh-1")));
    await(storage.write(OneDriveService::kExpiresAtKey, QStringLiteral("2030-01-01T00:00:00.000")));
    await(storage.write(OneDriveService::kAccountLabelKey, QStringLiteral("user@example.com")));
  }
};

}  // namespace kv::test
