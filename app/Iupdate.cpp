/*
 * Runs the update dialog, in which a product picked from the popup menu is downloaded, checked and
 * started. DownloadProduct sets the target path and the version floor, prepares the part file and
 * starts the transfer. The WinHTTP1 events carry on from there: the header event records what is
 * being fetched, and the done event gives the part its final name and calls FinishDownload. That
 * checks signature, product name and version, starts or refuses the installer, and ends the
 * process unless the download was stopped. Stopped, TargetPath, product_ and floor_ serve one
 * download at a time, so the buttons are switched while it runs.
 */
#include "app/Iupdate.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "app/Glyphs.h"
#include "app/PartialDownload.h"
#include "app/SettingsFile.h"
#include "app/VersionRecord.h"
#include "platform/Application.h"
#include "platform/Authenticode.h"
#include "platform/FileSystem.h"
#include "platform/Files.h"
#include "platform/Installer.h"
#include "platform/LastError.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Shell.h"
#include "util/Utils.h"

namespace app {

namespace gui = platform::gui;

namespace {

constexpr gui::Color kTeal{0, 128, 128};
constexpr gui::Color kAqua{0, 255, 255};
constexpr gui::Color kLime{0, 255, 0};
constexpr gui::Color kWhite{255, 255, 255};
constexpr gui::Color kBlack{0, 0, 0};
const gui::FontSpec kFormFont{"Arial", 11, false, kBlack};

// True when the check looked at the file's signature and refused it, false
// when it could not look (the file or the trust store unreadable).
bool Judged(platform::AuthenticodeStatus status) {
  using S = platform::AuthenticodeStatus;
  // Any other status counts as judged, Ok included. FinishDownload deletes a refused file on this
  // answer, so a status that means "could not look" has to be listed here or the file is lost.
  return status != S::Unreadable && status != S::NoTrustStore && status != S::NoCrypto;
}

// The products of the menu and the names of their installers' files.
struct Product {
  const char* name;
  const char* fileName;
};
// Mismatch takes entry 0 as ZELKORA and entry 1 as the other product, so the order matters. The
// file names must equal those the menu handlers pass, letter case included.
constexpr Product kProducts[] = {{"ZELKORA", "ZELKWIN7.EXE"}, {"MARVESTA", "MARVWIN.EXE"}};

// The comparison is exact. An unknown file name comes back unchanged and then serves as the
// product's name in the record and the messages.
std::string ProductOf(const std::string& fileName) {
  for (const Product& p : kProducts) {
    if (fileName == p.fileName) return p.name;
  }
  return fileName;
}

// Covers ASCII without regard to the locale, so a byte of an accented letter counts as a word
// boundary in NamesProduct.
bool Alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// True when `text` holds `product` as a word, in any case: "MARVESTA Setup",
// "marvesta-2.0" name MARVESTA; "MARVESTAPLUS" does not.
bool NamesProduct(const std::string& text, const std::string& product) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // The sum on the left keeps a text shorter than the product from wrapping below zero. For
  // "MARVESTAPLUS" and MARVESTA the letters match at 0, but text[8] is 'P', so the search goes on
  // through position 4 and fails. In "MARVESTA Setup" text[8] is a space, and the match counts.
  for (size_t at = 0; at + product.size() <= text.size(); ++at) {
    bool same = true;
    for (size_t i = 0; same && i < product.size(); ++i) same = lower(text[at + i]) == lower(product[i]);
    if (same && (at == 0 || !Alnum(text[at - 1])) &&
        (at + product.size() == text.size() || !Alnum(text[at + product.size()]))) {
      return true;
    }
  }
  return false;
}

std::string Quoted(const std::string& s) {
  return "\"" + s + "\"";
}

}  // namespace

// Each event line here needs a branch with the same event and handler name in the constructor's
// binder, which returns false for a pair it does not know.
const char* const TfOnlineDownload::kWinHTTP1Form =
    "object WinHTTP1: TWinHTTP\n"
    "  CacheOptions = [coAlwaysReload, coReloadIfNoExpireInformation, coReloadUpdatedObjects, "
    "coCreateTempFilesIfCantCache]\n"
    // A poor link or a busy server: four attempts after the first, pauses
    // of at most 10 s each (see docs/program.md).
    "  RetryCount = 4\n"
    "  RetryMaxDelay = 10000\n"
    "  OnHeaderInfo = WinHTTP1HeaderInfo\n"
    "  OnDone = WinHTTP1Done\n"
    "  OnProgress = WinHTTP1Progress\n"
    "  OnAnyError = WinHTTP1AnyError\n"
    "  OnAborted = WinHTTP1Aborted\n"
    "end\n";

DialogServices ServicesFor(const SettingsResult& settings, const std::string& settingsPath) {
  DialogServices s;
  s.createForm = gui::CreateForm;
  s.programFolder = [] { return FolderOf(platform::ExecutablePath()); };
  s.settingsError = settings.error;
  if (settings.noFile) {
    s.refusalNote = "No installer is accepted without the settings file: write " + settingsPath +
                    " with the ExpectedPublisher of your installers (the release holds a sample).";
  }
  s.downloadHost = settings.settings.DownloadHost;
  s.zelkoraInstallerName = settings.settings.ZelkoraInstallerName;
  s.marvestaInstallerName = settings.settings.MarvestaInstallerName;
  // The lambda below takes its own copy of the policy, so it does not depend on `settings` living
  // on after this call.
  const platform::AuthenticodePolicy policy{settings.settings.ExpectedPublisher,
                                            settings.settings.TrustedRoots};
  s.checkInstaller = [policy](const std::string& path) { return platform::CheckInstaller(path, policy); };
  // std::exit does not unwind the stack: the dialog and the locals of its callers are not
  // destroyed. Whoever calls this must first let go of what has to be released.
  s.endProcess = [](int code) {
    platform::App().Terminate();
    std::exit(code);
  };
  return s;
}

DialogServices DefaultServices() {
  const SettingsResult settings = LoadSettings();
  // The error also stays in the returned services, so DownloadProduct refuses to work even after
  // this box is closed.
  if (!settings.error.empty()) util::ErrorBox(settings.error);
  return ServicesFor(settings, SettingsFilePath());
}

TfOnlineDownload::TfOnlineDownload(platform::TComponent* AOwner, DialogServices services)
    : platform::TComponent(AOwner), services_(std::move(services)) {
  SetName("fOnlineDownload");
  // The parameter has been moved from by now, so the member is used.
  form_ = services_.createForm("Online Update (Ver 01.03.2026)", 538, 244, kTeal, kFormFont);

  WinHTTP1 = new TWinHTTP(this);
  WinHTTP1->SetName("WinHTTP1");
  platform::FormReader reader;
  std::string error;
  const bool parsed = reader.Parse(kWinHTTP1Form, error);
  // When the parse fails, the component is not read at all. Both steps report through the same
  // `error`, which ends up in the exception below.
  const bool loaded =
      parsed &&
      WinHTTP1->ReadFromForm(
          reader,
          [this](TCustomWinHTTP& c, const std::string& event, const std::string& handler) {
            // The cast holds because the component being read is WinHTTP1, created above as a
            // TWinHTTP.
            auto& http = static_cast<TWinHTTP&>(c);
            if (event == "OnHeaderInfo" && handler == "WinHTTP1HeaderInfo") {
              http.OnHeaderInfo = winhttp::TWinHTTPHeaderInfoEvent::Method(
                  this, &TfOnlineDownload::WinHTTP1HeaderInfo, handler);
            } else if (event == "OnDone" && handler == "WinHTTP1Done") {
              http.OnDone =
                  winhttp::TWinHTTPDoneEvent::Method(this, &TfOnlineDownload::WinHTTP1Done, handler);
            } else if (event == "OnProgress" && handler == "WinHTTP1Progress") {
              http.OnProgress =
                  winhttp::TWinHTTPProgressEvent::Method(this, &TfOnlineDownload::WinHTTP1Progress, handler);
            } else if (event == "OnAnyError" && handler == "WinHTTP1AnyError") {
              http.OnAnyError =
                  platform::TNotifyEvent::Method(this, &TfOnlineDownload::WinHTTP1AnyError, handler);
            } else if (event == "OnAborted" && handler == "WinHTTP1Aborted") {
              http.OnAborted =
                  platform::TNotifyEvent::Method(this, &TfOnlineDownload::WinHTTP1Aborted, handler);
            } else {
              return false;
            }
            return true;
          },
          error);
  if (!loaded) throw std::logic_error("WinHTTP1 form data: " + error);

  // Controls in tab order: the three buttons, then the panels.
  const gui::FontSpec bold{"Arial", 11, true, kBlack};
  bStop = &form_->AddBitBtn({440, 200, 89, 27}, "Stop", kFormFont, kStopGlyph, {-1, 4});
  bOk = &form_->AddBitBtn({8, 200, 89, 27}, "&Download", kFormFont, kDownloadGlyph, {4, 4});
  bCancel = &form_->AddBitBtn({104, 200, 89, 27}, "&Cancel", kFormFont, kCancelGlyph, {4, 4});
  form_->AddPanel({8, 48, 521, 17}, "Kindly request ALL USERS to exit program !", bold, kAqua);
  form_->AddPanel({8, 64, 521, 17}, "If required, you might need to DISABLE or STOP your Antivirus Program",
                  kFormFont, kAqua);
  form_->AddPanel({8, 88, 521, 17}, "For Windows server, kindly disable IE ENHANCED SECURITY CONFIGURATION",
                  kFormFont, kLime);
  InfoLabel = &form_->AddLabel({8, 128, 520, 28},
                               "Click on DOWNLOAD to begin software update via internet. Password might be "
                               "required during installation .",
                               {"Arial", 11, true, kWhite}, true);
  Label1 = &form_->AddLabel({8, 16, 249, 24}, "VELTRO - ONLINE Update", {"Arial", 21, true, kLime}, false);
  // Nothing is running yet, so there is nothing to stop.
  bStop->SetEnabled(false);
  bStop->OnClick = [this] { bStopClick(this); };
  bOk->OnClick = [this] { bOkClick(this); };
  bCancel->OnClick = [this] { bCancelClick(this); };

  mPopupOption = &form_->AddPopupMenu();
  mPopupOption->AddItem("Download ZELKORA for Windows", [this] { DownloadfromVELTROWEB1Click(this); });
  mPopupOption->AddItem("Download MARVESTA for Windows", [this] { DownloadMARVESTAforWindows1Click(this); });
  mPopupOption->AddItem("-", nullptr);
  mPopupOption->AddItem("Explore Download Folder...", [this] { ExploreDownloadFolder1Click(this); });
}

TfOnlineDownload::~TfOnlineDownload() {
  // The component goes first: it ends a running transfer without an event,
  // before the controls its handlers touch are gone.
  Destroying();
  // The base destructor runs after the members are destroyed, form_ among them, so leaving the
  // deletion to it would be too late.
  delete WinHTTP1;
  WinHTTP1 = nullptr;
  form_.reset();
}

// True is the idle state and false the state during a transfer. Stop is the opposite of the other
// two, so a download cannot be started or the dialog cancelled by button while one runs.
void TfOnlineDownload::EnableButtons(bool Enable) {
  bOk->SetEnabled(Enable);
  bCancel->SetEnabled(Enable);
  bStop->SetEnabled(!Enable);
}

std::string TfOnlineDownload::ProgramFolder() const {
  return services_.programFolder();
}

// Each early return comes before the buttons are switched, so the dialog stays idle and another
// product can be picked.
void TfOnlineDownload::DownloadProduct(const std::string& Address, const std::string& FileName) {
  // Settings that cannot be used are never replaced by the built-in ones.
  if (!services_.settingsError.empty()) {
    util::ErrorBox(services_.settingsError);
    return;
  }
  const std::string folder = ProgramFolder();
  // Nothing has changed up to here: TargetPath, the floor and the files are still as the last
  // download left them.
  if (!util::CheckWriteAccess(folder)) return;
  TargetPath = folder;
  if (folder.empty() || !platform::IsPathSeparator(folder.back()))
    TargetPath.push_back(platform::PathDelimiter());
  TargetPath += FileName;
  // The installer held now sets the floor before it is deleted.
  if (!ReadFloor(FileName)) return;
  // The result is not looked at. If the old file stays, the rename in WinHTTP1Done has to replace
  // it, and a failure there is reported and ends the attempt.
  util::DeleteFileConfirmed(TargetPath, false, true);
  // The body goes into the part beside the installer, which keeps what came
  // for the next run should this one end early; only a whole body takes the
  // installer's name.
  const ResumePlan plan = PreparePart(TargetPath, Address, WinHTTP1->TransferBufferSize());
  // Cuts the file name off again: "/opt/v/ZELKWIN7.EXE" has 19 characters, less 12 for the name,
  // which leaves "/opt/v/".
  const std::string folderWithDelimiter = TargetPath.substr(0, TargetPath.size() - FileName.size());
  // PreparePart has dealt with the part of the product being fetched. An unfinished part of
  // another product is removed here once it is too old, since that product may not be downloaded
  // again.
  for (const Product& p : kProducts)
    if (FileName != p.fileName) RemoveAgedPart(folderWithDelimiter + p.fileName, SecondsNow());
  EnableButtons(false);
  Stopped = false;
  WinHTTP1->SetURL(Address);
  WinHTTP1->SetOutputFileName(PartPathOf(TargetPath));
  // With If-Range a server sends the requested range if the validator still fits and the whole
  // body if not, so the start of an old file is not continued with the end of a new one. An empty
  // plan gives an empty validator and position 0.
  WinHTTP1->SetIfRange(plan.validator);
  // Comes last because the event handlers rely on all that is set above. The cast loses nothing,
  // as PlanResume refuses positions beyond 32 bits.
  WinHTTP1->ReadRange(static_cast<uint32_t>(plan.from), 0, false);
}

std::string TfOnlineDownload::RecordPath() const {
  std::string folder = ProgramFolder();
  if (folder.empty() || !platform::IsPathSeparator(folder.back()))
    folder.push_back(platform::PathDelimiter());
  return folder + std::string(kVersionRecordFileName);
}

// TargetPath must already be set and the old installer still in place. The floor becomes the
// higher of the recorded version and that of the installer held.
bool TfOnlineDownload::ReadFloor(const std::string& FileName) {
  product_ = ProductOf(FileName);
  // A stopped download leaves its floor behind, and one product's version must not be held against
  // the other.
  floor_ = {};
  const VersionRecord record = LoadVersionRecord(RecordPath());
  if (!record.error.empty()) {
    util::ErrorBox("ERROR Version record " + RecordPath() + ": " + record.error +
                   ".\r\nNothing is downloaded or started until it is corrected (deleting it forgets the "
                   "versions started before).");
    return false;
  }
  if (const auto it = record.started.find(product_); it != record.started.end()) {
    floor_ = {it->second, "the highest version of " + product_ + " started here"};
  }
  if (platform::FileExists(TargetPath)) {
    // Counted only when it passes the same check as a download.
    const std::unique_ptr<platform::CheckedInstaller> held = services_.checkInstaller(TargetPath);
    // `held` ends with this block, so the file is let go before DownloadProduct deletes it.
    const platform::AuthenticodeVerdict& verdict = held->Verdict();
    // With 2.0 recorded, a held 2.1 raises the floor to 2.1. A held 2.0 changes nothing, and the
    // record stays named as the source.
    if (verdict.Ok() && verdict.version && (!floor_.version || *verdict.version > *floor_.version))
      floor_ = {verdict.version, "the version of the installer the folder held"};
  }
  return true;
}

// Meant for a verdict that is Ok. It tests for the other product first, then the name the settings
// ask for, then the version. `title` is changed even when the result is empty, so it has a meaning
// only along with a reason.
std::string TfOnlineDownload::Mismatch(const platform::AuthenticodeVerdict& verdict,
                                       std::string& title) const {
  // Whatever is not ZELKORA is treated as MARVESTA, so a third product would need more than a new
  // entry in kProducts.
  const bool zelkora = product_ == kProducts[0].name;
  const std::string other = zelkora ? kProducts[1].name : kProducts[0].name;
  const std::string& bound = zelkora ? services_.zelkoraInstallerName : services_.marvestaInstallerName;
  const std::string& otherBound = zelkora ? services_.marvestaInstallerName : services_.zelkoraInstallerName;
  std::vector<std::string> names;
  if (!verdict.programName.empty()) names.push_back(verdict.programName);
  names.insert(names.end(), verdict.productNames.begin(), verdict.productNames.end());
  title = "ERROR Installer of another product !";
  // One name that points to the other product is enough to refuse, even when another name fits. A
  // file calling itself both "ZELKORA" and "MARVESTA Setup" is refused for either product.
  for (const std::string& name : names) {
    if (NamesProduct(name, other) || (!otherBound.empty() && name == otherBound)) {
      return "It names itself " + Quoted(name) + ", an installer of " + other + ", not of " + product_ + ".";
    }
  }
  // Unlike the word search above, this wants the whole name, letter case included: with "ZELKORA"
  // set, "ZELKORA Setup" does not satisfy it. An empty setting skips the test.
  if (!bound.empty() && std::find(names.begin(), names.end(), bound) == names.end()) {
    const std::string key = zelkora ? "ZelkoraInstallerName" : "MarvestaInstallerName";
    std::string given;
    for (const std::string& name : names) given += (given.empty() ? "" : " and ") + Quoted(name);
    return (given.empty() ? std::string("It names itself nothing") : "It names itself " + given) +
           ", but the setting " + key + " asks for " + Quoted(bound) + ".";
  }
  title = "ERROR Older installer !";
  // Without a floor any version passes, and so does a file that has none.
  if (!floor_.version) return {};
  // Once there is a floor, a missing version is refused, or the floor could be passed by leaving
  // the version out.
  if (!verdict.version) {
    return "It carries no version information, and " + product_ + " has the floor " + floor_.version->Text() +
           " (" + floor_.source + ").";
  }
  // An equal version is let through, so the same installer can be fetched and started again.
  if (*verdict.version < *floor_.version) {
    return "Its version " + verdict.version->Text() + " is below " + floor_.version->Text() + " (" +
           floor_.source + ").";
  }
  return {};
}

// The installer is already running when this is called, so a failure is reported but changes
// nothing about the start.
void TfOnlineDownload::RecordStart(const platform::AuthenticodeVerdict& verdict) {
  if (!verdict.version) return;
  // Read afresh because the whole record is written back: entries of other products, and those
  // added since the download began, have to survive.
  VersionRecord record = LoadVersionRecord(RecordPath());
  if (!record.error.empty()) {
    util::ErrorBox("ERROR Version record " + RecordPath() + ": " + record.error +
                   ".\r\nThe version of the installer started is not recorded.");
    return;
  }
  auto [it, added] = record.started.emplace(product_, *verdict.version);
  // emplace leaves an existing entry alone. With 2.0 recorded, starting 2.1 goes on and is saved,
  // while starting 2.0 or 1.9 returns here, so the recorded version does not go down.
  if (!added && *verdict.version <= it->second) return;
  it->second = *verdict.version;
  std::string why;
  if (!SaveVersionRecord(RecordPath(), record, why)) {
    util::ErrorBox("ERROR Version record " + RecordPath() + " cannot be written: " + why);
  }
}

void TfOnlineDownload::FinishDownload() {
  // Covers a body that was complete although Stop had been pressed: it is neither checked nor
  // started, and the dialog stays open.
  if (Stopped) return;
  // The record is read again: another instance may have started a newer one.
  const VersionRecord record = LoadVersionRecord(RecordPath());
  if (!record.error.empty()) {
    util::ErrorBox("ERROR Version record " + RecordPath() + ": " + record.error +
                   ".\r\nThe installer is not opened.");
    services_.endProcess(1);
    // endProcess is a replaceable function and may return, so the code must not run on into the
    // check.
    return;
  }
  // This second reading can raise the floor but not lower it, so a higher one taken from the
  // installer the folder held is kept.
  if (const auto it = record.started.find(product_);
      it != record.started.end() && (!floor_.version || it->second > *floor_.version)) {
    floor_ = {it->second, "the highest version of " + product_ + " started here"};
  }
  std::unique_ptr<platform::CheckedInstaller> installer = services_.checkInstaller(TargetPath);
  // A copy, because the verdict is still needed after `installer` is reset in the refusal branch.
  const platform::AuthenticodeVerdict verdict = installer->Verdict();
  std::string title = "ERROR Signature check failed !";
  const std::string mismatch = verdict.Ok() ? Mismatch(verdict, title) : std::string();
  if (verdict.Ok() && mismatch.empty()) {
    // `installer` still holds the checked file during the start. If the start fails, no version is
    // recorded, and the process ends all the same.
    if (util::ExecuteInstaller(*installer, TargetPath, platform::SW_HIDE, true,
                               "The verified installer is kept in " + ProgramFolder())) {
      RecordStart(verdict);
    }
  } else {
    installer.reset();  // lets go of the file, so that it can be removed
    std::string text = title + "\r\n" + TargetPath + "\r\n" + (verdict.Ok() ? mismatch : verdict.message);
    // A file that could not be examined is kept, since nothing is known against it. A mismatch
    // comes here with an Ok status, which counts as judged, so that file is removed.
    if (!Judged(verdict.status)) {
      text += "\r\nThe file is not opened.";
    } else if (platform::DeleteFile(TargetPath)) {
      // Left in the folder it would look like the installer to whoever opens it later.
      text += "\r\nThe file was removed.";
    } else {
      text += "\r\nThe file is not opened, and it could not be removed: " +
              util::SystemErrorText(platform::GetLastError());
    }
    // The note is about the missing settings file and its publisher, so it is left out when the
    // signature passed and the name or version was the reason.
    if (!verdict.Ok() && !services_.refusalNote.empty()) text += "\r\n" + services_.refusalNote;
    util::ErrorBox(text);
  }
  installer.reset();  // the process ends without unwinding
  services_.endProcess(1);
}

void TfOnlineDownload::bOkClick(platform::TObject*) {
  mPopupOption->PopupBelow(*bOk);
}

void TfOnlineDownload::bCancelClick(platform::TObject*) {
  form_->Close();
}

void TfOnlineDownload::bStopClick(platform::TObject*) {
  // Set before the abort, so that a done event arriving all the same does not start the installer.
  // The buttons come back in WinHTTP1Aborted. The part and its record are not removed here, so a
  // later download may continue them.
  Stopped = true;
  WinHTTP1->Abort(false, false);
}

void TfOnlineDownload::DownloadfromVELTROWEB1Click(platform::TObject*) {
  // PlanResume compares the whole address, so a changed host or path makes an existing part
  // unusable. The second argument must be spelled as in kProducts.
  DownloadProduct(services_.downloadHost + "/downloads/zelkwin7.exe", "ZELKWIN7.EXE");
}

void TfOnlineDownload::DownloadMARVESTAforWindows1Click(platform::TObject*) {
  DownloadProduct(services_.downloadHost + "/downloads/marvwin.exe", "MARVWIN.EXE");
}

void TfOnlineDownload::ExploreDownloadFolder1Click(platform::TObject*) {
  util::ExecuteFile("EXPLORER.EXE", "/e," + ProgramFolder(), "", platform::SW_SHOWNORMAL, false);
}

void TfOnlineDownload::WinHTTP1Progress(platform::TObject*, const std::string&, int, int BytesRead, int, int,
                                        uint8_t, float, platform::TStream*) {
  // The division drops the remainder: 1023 bytes show as 0 KB and 1536 as 1 KB.
  InfoLabel->SetCaption("Downloading " + WinHTTP1->URL() + "\r\n" + std::to_string(BytesRead / 1024) +
                        " KB\r\n" + "To " + TargetPath);
}

void TfOnlineDownload::WinHTTP1HeaderInfo(platform::TObject*, int ErrorCode,
                                          const std::string& RawHeadersCRLF, const std::string&,
                                          const std::string&, const std::string&, int ContentLength,
                                          const std::string&, TDateTime, TDateTime, TDateTime,
                                          const std::string&, bool&) {
  // Other answers carry no installer data, so the record of an existing part stays as it was.
  if (ErrorCode != 200 && ErrorCode != 206) return;
  // Written before the body, so that a part left by a kill is judged by it.
  const std::optional<PartRecord> record =
      RecordOfAnswer(WinHTTP1->URL(), RawHeadersCRLF,
                     ContentLength > 0 ? static_cast<uint64_t>(ContentLength) : 0, SecondsNow());
  // Without a usable validator or length there is nothing to resume by. An older record must go
  // too, as it would describe a different body from the one now being written.
  if (!record || !SavePartRecord(TargetPath, *record)) RemovePartRecord(TargetPath);
}

void TfOnlineDownload::WinHTTP1Done(platform::TObject*, const std::string&, int, platform::TStream* Stream) {
  bool saved = false;
  // A memory stream still has to be written to disk. For anything else, a null stream included,
  // the body is taken to be in the part file.
  if (auto* memory = dynamic_cast<platform::TMemoryStream*>(Stream)) {
    // An exception is swallowed here and shows as `saved` staying false, which leads to the box
    // below.
    try {
      memory->SaveToFile(TargetPath);
      saved = true;
    } catch (...) {
    }
  } else {
    // The whole part takes the installer's name; its record has served.
    const int renamed = platform::Fs().Rename(PartPathOf(TargetPath), TargetPath);
    // Rename gives 0 or a negated error number, which is turned back for the message: -13 is
    // stored as 13. On failure the part and its record both stay.
    saved = renamed == 0;
    if (saved)
      RemovePartRecord(TargetPath);
    else
      platform::SetLastError(static_cast<uint32_t>(-renamed));
  }
  if (!saved) {
    util::ErrorBox("ERROR SaveToFile: " + TargetPath + "\r\n" +
                   util::SystemErrorText(platform::GetLastError()));
    // Nothing of this download is at the path: an older file that could be
    // neither deleted nor replaced may be, and it is not offered.
    Stopped = true;
    EnableButtons(true);
    return;
  }
  FinishDownload();
  // Reached when FinishDownload returned because of Stopped, or when endProcess came back.
  EnableButtons(true);
}

void TfOnlineDownload::WinHTTP1AnyError(platform::TObject*) {
  // The state is settled before the box is shown, so the dialog is already idle behind it.
  Stopped = true;
  EnableButtons(true);
  util::ErrorBox("ERROR Download !");
}

void TfOnlineDownload::WinHTTP1Aborted(platform::TObject*) {
  Stopped = true;
  EnableButtons(true);
}

void TfOnlineDownload::ShowModal() {
  form_->ShowModal();
}

void RunUpdateDialog() {
  RunUpdateDialog(DefaultServices());
}

void RunUpdateDialog(DialogServices services) {
  // The dialog has no owner, so this pointer alone frees it once ShowModal returns. When
  // endProcess ends the program through std::exit, that does not happen.
  auto dialog = std::make_unique<TfOnlineDownload>(nullptr, std::move(services));
  dialog->EnableButtons(true);
  dialog->Stopped = false;
  dialog->ShowModal();
}

}  // namespace app
