#include "options_dialog.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "settings.h"

namespace vorlit {

// 199 x 74 dialog units at 1.75 pixels each (room for the host's usual fonts). The ids of the
// buttons and check boxes are kept in their Tag; the host addresses controls by name.
const char kOptionsForm[] =
    "object DialogBox: TDialogBox\n"
    "  Left = 0\n"
    "  Top = 0\n"
    "  BorderStyle = bsDialog\n"
    "  Caption = 'Vorlit.wlx / Info'\n"
    "  ClientHeight = 130\n"
    "  ClientWidth = 348\n"
    "  Position = poOwnerFormCenter\n"
    "  OnShow = DialogBoxShow\n"
    "  object lblVersion: TLabel\n"
    "    Left = 63\n"
    "    Top = 40\n"
    "    Caption = 'ver 1.03'\n"
    "  end\n"
    "  object cbPreserveDate: TCheckBox\n"
    "    Tag = 1000\n"
    "    Left = 189\n"
    "    Top = 44\n"
    "    Caption = 'Preserve Date'\n"
    "  end\n"
    "  object cbPreserveAttr: TCheckBox\n"
    "    Tag = 1002\n"
    "    Left = 189\n"
    "    Top = 63\n"
    "    Caption = 'Preserve Attributes'\n"
    "  end\n"
    "  object btnOK: TButton\n"
    "    Tag = 1\n"
    "    Left = 63\n"
    "    Top = 93\n"
    "    Width = 88\n"
    "    Height = 25\n"
    "    Caption = 'OK'\n"
    "    Default = True\n"
    "    ModalResult = 1\n"
    "    OnClick = ButtonClick\n"
    "  end\n"
    "  object btnCancel: TButton\n"
    "    Tag = 2\n"
    "    Left = 173\n"
    "    Top = 93\n"
    "    Width = 88\n"
    "    Height = 25\n"
    "    Caption = 'Cancel'\n"
    "    Cancel = True\n"
    "    ModalResult = 2\n"
    "    OnClick = ButtonClick\n"
    "  end\n"
    "end\n";
const unsigned kOptionsFormSize = sizeof kOptionsForm - 1;

namespace {

using DialogBoxFn = int32_t (*)(const void*, uint32_t, DlgProc);

std::atomic<DialogBoxFn> g_dialog_box{nullptr};
std::atomic<DlgProc> g_send_msg{nullptr};

// The check boxes while the dialog is open (the host runs one modal dialog at a time).
struct {
    int date;
    int attr;
} g_checks;

char kDateBox[] = "cbPreserveDate";
char kAttrBox[] = "cbPreserveAttr";

intptr_t options_proc(uintptr_t dlg, char* item, intptr_t msg, intptr_t, intptr_t) {
    DlgProc send = g_send_msg.load();
    if (msg == kDnInitDialog) {
        send(dlg, kDateBox, kDmSetCheck, g_checks.date, 0);
        send(dlg, kAttrBox, kDmSetCheck, g_checks.attr, 0);
    } else if (msg == kDnClick && item && std::strcmp(item, "btnOK") == 0) {
        // The form is gone once the dialog returns: read the boxes now.
        g_checks.date = send(dlg, kDateBox, kDmGetCheck, 0, 0) == 1;
        g_checks.attr = send(dlg, kAttrBox, kDmGetCheck, 0, 0) == 1;
    }
    return 0;
}

}  // namespace

void dialogs_attach(const ExtStartupInfo* info) {
    if (!info || info->StructSize < offsetof(ExtStartupInfo, SendDlgMsg) + sizeof(DlgProc)) return;
    g_send_msg = info->SendDlgMsg;
    g_dialog_box = info->DialogBoxLFM;
}

void dialogs_detach() {
    g_dialog_box = nullptr;
    g_send_msg = nullptr;
}

void configure_packer() {
    Settings s = settings_load();
    DialogBoxFn dialog_box = g_dialog_box.load();
    if (!dialog_box || !g_send_msg.load()) return;
    g_checks.date = s.preserve_date != 0;
    g_checks.attr = s.preserve_attr != 0;
    if (dialog_box(kOptionsForm, kOptionsFormSize, options_proc) == 0) return;
    s.preserve_date = static_cast<uint32_t>(g_checks.date);
    s.preserve_attr = static_cast<uint32_t>(g_checks.attr);
    settings_save(s);
}

}  // namespace vorlit
