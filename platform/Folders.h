#pragma once
// The folders the program works with, named the Linux way: the program folder, the per-user data folder,
// the documents folder and the XDG base folders they derive from. An XDG variable counts only when it
// holds an absolute path, as the XDG base-directory rules say.
#include <string>

namespace pelisk {

// The user's home folder: $HOME when absolute, else the password database; empty when neither names one.
std::string HomeFolder();

// $XDG_CONFIG_HOME, else home + "/.config"; $XDG_DATA_HOME, else home + "/.local/share".
std::string ConfigHomeFolder();
std::string DataHomeFolder();

// Folder of the running program (/proc/self/exe), ending with "/"; the coast files, the help file and
// the resource libraries live there. Empty when the kernel cannot name it.
std::string ProgramFolder();

// The data folder, $XDG_DATA_HOME/Pelisk, without a trailing separator, created (with its parents) when
// missing. When it can be neither found nor created, the program folder (with its trailing separator)
// is used instead.
std::string PrepareDataFolder();

// The user's documents folder, without a trailing separator: XDG_DOCUMENTS_DIR of
// $XDG_CONFIG_HOME/user-dirs.dirs when that folder exists, else ~/Documents when it exists, else home.
std::string DocumentsFolder();

// The current directory, empty when it cannot be named.
std::string CurrentFolder();

// The path made absolute against the current directory, with "." and ".." steps and repeated separators
// folded away lexically (links are not resolved); an empty path stays empty.
std::string AbsoluteNormalPath(const std::string& path);

// Creates a folder and its missing parents (mode 0700 for new ones). True when it exists afterwards.
bool CreateFolders(const std::string& path);

}  // namespace pelisk
