// The file queue kept in the main window's hidden list control. Every
// operation is a synchronous message to the control: from the worker thread
// SendMessage waits until the user-interface thread has carried it out, so
// the operations never overlap, and the item record and counter are touched
// only between them.
//
// The paths are UTF-8 and go to the control as UTF-16 (LVM_INSERTITEMW,
// LVM_GETITEMTEXTW), converted exactly both ways: the control keeps its
// texts in UTF-16, and its ANSI messages would pass them through the system
// code page, which cannot hold every name.
//
// The control is never shown, so it is told at once never to redraw. Left
// to redraw, Wine's list control in small-icon view works out its scroll
// range again after every insert by visiting every item it holds, and
// filling the queue takes time in the square of its length. WM_SETREDRAW is
// never sent with TRUE: on a hidden window that would make it visible.
#include "file_queue.h"

#include <cstring>
#include <windows.h>
#include <commctrl.h>

#include "path_text.h"
#include "wide_text_win32.h"

struct FileQueue::Store {
    HWND control = nullptr;
    LVITEMW item = {};
    int appendCounter = 0;
    char text[kPathTextSize] = {};
    wchar_t wide[kMaxPathLength + 1] = {};   // MAX_PATH units and the terminator
};

FileQueue::FileQueue() : store_(new Store) {}

FileQueue::~FileQueue()
{
    delete store_;
}

void FileQueue::Attach(void* dialog, int controlId)
{
    InitCommonControls();
    store_->control = GetDlgItem(static_cast<HWND>(dialog), controlId);
    SendMessageA(store_->control, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, 0);
    SendMessageA(store_->control, WM_SETREDRAW, FALSE, 0);
    store_->appendCounter = 0;
}

void FileQueue::Append(const char* path)
{
    std::memset(&store_->item, 0, sizeof store_->item);
    store_->item.mask = LVIF_TEXT;
    store_->item.iItem = store_->appendCounter;
    store_->item.iSubItem = 0;
    // The scan appends only what fits a path text, in UTF-8, so this holds it.
    if (!WideFromUtf8(path, store_->wide, kMaxPathLength + 1))
        store_->wide[0] = L'\0';
    store_->item.pszText = store_->wide;
    SendMessageW(store_->control, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&store_->item));
    ++store_->appendCounter;
}

int FileQueue::Count()
{
    return static_cast<int>(SendMessageA(store_->control, LVM_GETITEMCOUNT, 0, 0));
}

const char* FileQueue::At(int index)
{
    std::memset(store_->text, 0, sizeof store_->text);
    std::memset(store_->wide, 0, sizeof store_->wide);
    std::memset(&store_->item, 0, sizeof store_->item);
    store_->item.iSubItem = 0;
    store_->item.pszText = store_->wide;
    store_->item.cchTextMax = kMaxPathLength + 1;
    SendMessageW(store_->control, LVM_GETITEMTEXTW, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&store_->item));
    if (!Utf8FromWide(store_->wide, store_->text, sizeof store_->text))
        store_->text[0] = '\0';
    return store_->text;
}

void FileQueue::Clear()
{
    SendMessageA(store_->control, LVM_DELETEALLITEMS, 0, 0);
    store_->appendCounter = 0;
}
