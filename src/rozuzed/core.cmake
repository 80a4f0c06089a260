# The file system's UUID of a mounted volume, read off its device.
find_package(PkgConfig REQUIRED)
pkg_check_modules(blkid REQUIRED IMPORTED_TARGET blkid)

rozuzed_library(rozuzed_core
  SOURCES
    support/file_url.cpp
    support/unicode.cpp
    support/uuid.cpp
    support/json.cpp
    support/text.cpp
    support/dates.cpp
    support/home_folder.cpp
    support/date_provider.cpp
    support/security_scoped_access.cpp
    support/bundled_resource.cpp
    model/sort_error.cpp
    model/file_metadata.cpp
    filesystem/content_hashing.cpp
    filesystem/bundle_extensions.cpp
    filesystem/content_type_registry.cpp
    filesystem/download_source.cpp
    filesystem/mount_table.cpp
    filesystem/volume_identity.cpp
    filesystem/volume_probe.cpp
    filesystem/file_identity.cpp
    filesystem/no_replace_move.cpp
    filesystem/trash.cpp
    filesystem/live_file_system.cpp
  DEPS
    ICU::uc ICU::i18n OpenSSL::Crypto nlohmann_json::nlohmann_json Threads::Threads
    PkgConfig::blkid)
