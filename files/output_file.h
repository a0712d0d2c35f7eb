// An action's output, in one of three modes: a new file beside its target,
// put in place by Commit; a device or pipe written directly; or standard
// output. Bytes the packer may still overwrite wait in a scratch file
// before they go to a device, a pipe or standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_handle.h"
#include "folder.h"
#include "temporary_file.h"
#include "zenk_stream.h"

class InputFile;
class ScratchFile;

class OutputFile final : public RestartableSink {
public:
    enum class Mode {
        Beside,          // a temporary file beside the target, until Commit
        Direct,          // an existing device or pipe, by its path
        StandardOutput,  // not ours to close: Commit only lets the held bytes out
        Committed,       // a file in place, or a device closed: nothing more to write
    };

    // How a symbolic link at the output's name is taken. An output the user
    // named follows it, as a shell's redirection does: the file at its end
    // is written and the link stays. An output named by the program (a
    // batch's FILE.zenk) never goes through a link, which another user may
    // have planted there: the link is an existing file, replaced only with
    // Replace::Always, and then the link itself is replaced.
    enum class Links { Follow, Replace };

    // Creates the temporary file beside `path`. Throws FileError
    // "Cannot create file "<full path>". <reason>" when the folder cannot take
    // it, when `path` is the input file, and with Replace::Never when `path`
    // exists. An existing device or pipe is written directly: there is no
    // file to lose, and renaming over it would replace the device itself.
    static OutputFile Create(const std::string& path, const InputFile& input, Replace replace,
                             Links links = Links::Follow);
    // The same for the name `name` in `folder`, never through a link, every
    // step relative to the folder's descriptor, which the output holds: a
    // batch's outputs in one folder may share one.
    static OutputFile CreateIn(std::shared_ptr<const Folder> folder, const std::string& name, const InputFile& input,
                               Replace replace);
    static OutputFile CreateIn(Folder folder, const std::string& name, const InputFile& input, Replace replace);
    static OutputFile StandardOutput();

    OutputFile(OutputFile&&) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    // Removes the temporary file unless Commit succeeded.
    ~OutputFile() override;

    Mode mode() const { return mode_; }

    // Throws FileError when this output, written directly (standard output,
    // a device), is the regular file `input` itself: writing it would feed
    // the input its own output, as `cat f >> f` would.
    void CheckNotInput(const InputFile& input) const;

    // Throw FileError "Stream write error" when not all bytes are written,
    // and std::logic_error once committed.
    void Write(const uint8_t* data, size_t size) override;
    void Overwrite(uint64_t offset, const uint8_t* data, size_t size) override;
    void Settle(uint64_t end) override;

    // Lets nothing out to a device or pipe before Commit, for a result that
    // may still be checked or replaced.
    void HoldUntilCommit() { holdAll_ = true; }
    // Reads back what was written, into a file or while held.
    size_t ReadBack(uint64_t offset, uint8_t* data, size_t size);
    // Drops everything written so far (into a file or while held).
    void Restart() override;
    uint64_t Size() const { return written_; }

    // Gives the file the permission bits, the owner and group (where
    // allowed) and the access and modification times of `input`, when that
    // is a regular file and this a file of its own (not a device or pipe).
    // What the system refuses is a warning; so is another owner refused to
    // root, while a user's output simply stays the user's own.
    void TakeMetadataOf(const InputFile& input);

    // What went wrong without failing the output, one message each, in the
    // layer's wording (without the closing period).
    const std::vector<std::string>& Warnings() const { return warnings_; }
    // Whether the output has every part of the input's metadata that
    // TakeMetadataOf was asked for: with a warning, an input is worth keeping.
    bool MetadataKept() const { return metadataKept_; }

    // Puts the complete file in place of the target, or lets the held bytes
    // out to a device, a pipe or standard output. Once committed, a further
    // call does nothing.
    void Commit();

    // What Commit makes durable. Always: the file and then its folder, for
    // a caller that removes the input once the output is in place.
    // WhereDataIsAtStake: only what a crash could otherwise lose. A new file
    // is not synced at all: a crash that loses it leaves its input as it
    // was. An output that replaces a file has its bytes synced before it
    // takes the name, so that the name never holds a partial file; its
    // folder is left to the caller (ReplacedAFile, FolderOfFile), to sync
    // once for many files.
    enum class Durability { Always, WhereDataIsAtStake };
    void SetDurability(Durability durability) { durability_ = durability; }
    // Whether the file put in place replaced an existing regular file.
    bool ReplacedAFile() const { return replacesFile_; }
    // The folder the file is put in place in (at the end of any link the
    // path went through); null for a device, a pipe or standard output.
    const std::shared_ptr<const Folder>& FolderOfFile() const { return temporary_.folder(); }

private:
    OutputFile(Mode mode, FileHandle fd, std::string target, Replace replace, TemporaryFile temporary = {});
    static OutputFile Beside(std::shared_ptr<const Folder> folder, const std::string& name, const std::string& shown,
                             const FileStatus* replaced, Replace replace);
    bool Written() const { return mode_ == Mode::Beside; }  // into a file of our own
    NativeFile file() const { return Written() ? temporary_.native() : fd_.get(); }
    void CheckOpen() const;
    void Forward(uint64_t end);

    Mode mode_;
    std::string target_;  // the file Commit replaces, or the device's path
    Replace replace_ = Replace::Always;
    TemporaryFile temporary_;  // Beside: the file written
    FileHandle fd_;            // Direct and StandardOutput

    uint64_t written_ = 0;  // stream bytes taken
    // Direct and StandardOutput: the bytes below forwarded_ went out; those
    // from it to written_ wait in spill_, which starts at stream offset
    // spillBase_.
    uint64_t forwarded_ = 0;
    uint64_t settled_ = 0;
    bool holdAll_ = false;
    std::unique_ptr<ScratchFile> spill_;
    uint64_t spillBase_ = 0;
    std::optional<FileStatus> metadata_;  // times to set at Commit
    std::vector<std::string> warnings_;
    bool metadataKept_ = true;
    bool replacesFile_ = false;  // Beside: an existing regular file is replaced
    Durability durability_ = Durability::Always;
};
