/*
 * Connects the commands that save, pack, pick and shred local files to the bridge. In the adapters
 * that take arguments, the Arg list names the keys in the order of the lambda's parameters, and
 * the lambda hands the values on to the command.
 */
#include "bridge/adapter.hpp"
#include "bridge/adapters.hpp"
#include "qor_zelvar_native/commands/files.hpp"

namespace qor_zelvar_native::adapters {

using bridge_detail::adapt;
using bridge_detail::Arg;
using FileList = std::vector<MultiFileInputDto>;

bool save_ram_files_to_vault_adapter(const Call& call) {
  return adapt(
      call,
      [](std::string_view target_dir, const FileList& files) {
        return commands::save_ram_files_to_vault(target_dir, files);
      },
      Arg<std::string_view>{"targetDir"}, Arg<FileList>{"files"});
}

// The lambda captures by reference because the chooser comes from the call and not from an
// argument. initialDir is optional, so the dialog can be asked for without a starting folder.
bool pick_vault_save_directory_adapter(const Call& call) {
  return adapt(
      call,
      [&](std::optional<std::string_view> initial_dir) {
        return commands::pick_vault_save_directory(call.chooser, initial_dir);
      },
      Arg<std::optional<std::string_view>>{"initialDir"});
}

bool pick_local_file_to_shred_adapter(const Call& call) {
  return adapt(call, [&] { return commands::pick_local_file_to_shred(call.chooser); });
}

bool shred_local_file_zero_trash_adapter(const Call& call) {
  return adapt(
      call, [](std::string_view file_path) { return commands::shred_local_file_zero_trash(file_path); },
      Arg<std::string_view>{"filePath"});
}

bool pack_multi_files_ram_adapter(const Call& call) {
  return adapt(
      call, [](const FileList& files) { return commands::pack_multi_files_ram(files); }, Arg<FileList>{"files"});
}

}  // namespace qor_zelvar_native::adapters
