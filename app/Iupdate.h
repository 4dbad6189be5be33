#pragma once
// The update dialog: pick a product, download its installer, verify it,
// start it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/SettingsFile.h"
#include "platform/Authenticode.h"
#include "platform/Component.h"
#include "platform/Gui.h"
#include "platform/Installer.h"
#include "winhttp/WinHTTP.h"

namespace app {

// What the dialog needs from outside; tests put their own in place.
struct DialogServices {
  // Makes the window (the real one by default).
  std::function<std::unique_ptr<platform::gui::Form>(const std::string& caption, int width, int height,
                                                     platform::gui::Color background,
                                                     const platform::gui::FontSpec& font)>
      createForm;
  // The folder of the program's own executable, ending in its delimiter.
  std::function<std::string()> programFolder;
  // Opens the saved installer and checks its signature; what was checked is
  // held until it is started or let go.
  std::function<std::unique_ptr<platform::CheckedInstaller>(const std::string& path)> checkInstaller;
  // Ends the process with the code (after telling the application to end).
  std::function<void(int code)> endProcess;
  // The download server's host and path prefix, placed before the addresses.
  std::string downloadHost;
  // Not empty when the settings cannot be used: the Error box a product item
  // shows again instead of downloading.
  std::string settingsError;
  // A line added to the Error box of a refused installer (when there is no
  // settings file, how to write one).
  std::string refusalNote;
  // What each product's installer must call itself; empty: not bound.
  std::string zelkoraInstallerName;
  std::string marvestaInstallerName;
};

// The services of the real program with the settings read from the file at
// `settingsPath`.
DialogServices ServicesFor(const SettingsResult& settings, const std::string& settingsPath);

// The services of the real program, from the settings file beside it (whose
// error, if any, is shown in an Error box first).
DialogServices DefaultServices();

class TfOnlineDownload : public platform::TComponent {
 public:
  TfOnlineDownload(platform::TComponent* AOwner, DialogServices services);
  ~TfOnlineDownload() override;

  // The controls, in their order of declaration.
  platform::gui::Label* InfoLabel = nullptr;
  TWinHTTP* WinHTTP1 = nullptr;
  platform::gui::Button* bStop = nullptr;
  platform::gui::Button* bOk = nullptr;
  platform::gui::Button* bCancel = nullptr;
  platform::gui::Label* Label1 = nullptr;
  platform::gui::PopupMenu* mPopupOption = nullptr;

  bool Stopped = false;
  std::string TargetPath;

  void EnableButtons(bool Enable);
  std::string ProgramFolder() const;
  void DownloadProduct(const std::string& Address, const std::string& FileName);
  void FinishDownload();

  void bOkClick(platform::TObject* Sender);
  void bCancelClick(platform::TObject* Sender);
  void bStopClick(platform::TObject* Sender);
  void DownloadfromVELTROWEB1Click(platform::TObject* Sender);
  void DownloadMARVESTAforWindows1Click(platform::TObject* Sender);
  void ExploreDownloadFolder1Click(platform::TObject* Sender);
  void WinHTTP1Progress(platform::TObject* Sender, const std::string& ContentType, int DataSize,
                        int BytesRead, int ElapsedTime, int EstimatedTimeLeft, uint8_t PercentsDone,
                        float TransferRate, platform::TStream* Stream);
  void WinHTTP1HeaderInfo(platform::TObject* Sender, int ErrorCode, const std::string& RawHeadersCRLF,
                          const std::string& ContentType, const std::string& ContentLanguage,
                          const std::string& ContentEncoding, int ContentLength, const std::string& Location,
                          TDateTime Date, TDateTime LastModified, TDateTime Expires, const std::string& ETag,
                          bool& ContinueDownload);
  void WinHTTP1Done(platform::TObject* Sender, const std::string& ContentType, int FileSize,
                    platform::TStream* Stream);
  void WinHTTP1AnyError(platform::TObject* Sender);
  void WinHTTP1Aborted(platform::TObject* Sender);

  // Shows the dialog and returns when it is closed.
  void ShowModal();

  // The form data of WinHTTP1.
  static const char* const kWinHTTP1Form;

 private:
  // The least version the product's installer may have; read when its
  // download starts, from the installer the folder held and the record.
  struct Floor {
    std::optional<platform::FileVersion> version;
    std::string source;  // where it comes from, for the Error box
  };
  // Reads the floor of the product `FileName` names; false (after an Error
  // box) when the record cannot be read.
  bool ReadFloor(const std::string& FileName);
  // Why a checked installer may not be started here; empty when it may.
  std::string Mismatch(const platform::AuthenticodeVerdict& verdict, std::string& title) const;
  // Counts a started installer's version in the record.
  void RecordStart(const platform::AuthenticodeVerdict& verdict);
  std::string RecordPath() const;

  DialogServices services_;
  std::unique_ptr<platform::gui::Form> form_;
  std::string product_;  // the product being downloaded
  Floor floor_;
};

// Creates the dialog, enables its buttons, shows it modally and frees it.
void RunUpdateDialog();
void RunUpdateDialog(DialogServices services);

}  // namespace app
