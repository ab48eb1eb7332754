// The file queue kept in the main window's hidden list control. Every
// operation is a synchronous message to the control: from the worker thread
// SendMessageA waits until the user-interface thread has carried it out, so
// the operations never overlap, and the item record and counter are touched
// only between them.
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

struct FileQueue::Store {
    HWND control = nullptr;
    LVITEMA item = {};
    int appendCounter = 0;
    char text[kMaxPathLength + 1] = {};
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
    store_->item.pszText = const_cast<char*>(path);
    SendMessageA(store_->control, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&store_->item));
    ++store_->appendCounter;
}

int FileQueue::Count()
{
    return static_cast<int>(SendMessageA(store_->control, LVM_GETITEMCOUNT, 0, 0));
}

const char* FileQueue::At(int index)
{
    std::memset(store_->text, 0, sizeof store_->text);
    std::memset(&store_->item, 0, sizeof store_->item);
    store_->item.iSubItem = 0;
    store_->item.pszText = store_->text;
    store_->item.cchTextMax = sizeof store_->text;
    SendMessageA(store_->control, LVM_GETITEMTEXTA, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&store_->item));
    return store_->text;
}

void FileQueue::Clear()
{
    SendMessageA(store_->control, LVM_DELETEALLITEMS, 0, 0);
    store_->appendCounter = 0;
}
