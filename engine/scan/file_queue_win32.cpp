// The file queue kept in the main window's hidden list control. The control
// holds every entry, as LVM_INSERTITEMW put it there, and gives it back by
// LVM_GETITEMTEXTW; both run on the control's own thread. A worker thread
// reaches them by one synchronous message a batch: the scan's appends wait
// here until a batch is full (or the queue is counted or read), then go in
// one message that inserts them all; a read fetches the entry asked for and
// the ones after it, which the job reads next. Each message waits until the
// user-interface thread has carried it out, so the operations never overlap,
// and a batch costs one round trip between the threads instead of one an
// entry, which under Wine took most of a small file's time.
//
// The paths are UTF-8 and go to the control as UTF-16, converted exactly
// both ways: the control keeps its texts in UTF-16, and its ANSI messages
// would pass them through the system code page, which cannot hold every
// name.
//
// The control is never shown, so it is told at once never to redraw. Left
// to redraw, Wine's list control in small-icon view works out its scroll
// range again after every insert by visiting every item it holds, and
// filling the queue takes time in the square of its length. WM_SETREDRAW is
// never sent with TRUE: on a hidden window that would make it visible.
#include "file_queue.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>
#include <windows.h>
#include <commctrl.h>

#include "path_text.h"
#include "wide_text_win32.h"

namespace {

constexpr int kBatch = 256;                  // entries a message
constexpr int kSlot = kMaxPathLength + 1;    // wide characters an entry
// The message the subclassed control takes a batch by; `lParam` is a Batch.
constexpr UINT kQueueBatchMessage = WM_APP + 0x1004;

struct Batch {
    bool insert;       // true: insert `count` entries at `first`; false: read them
    int first;
    int count;         // read: at most this many, set to the number read
    wchar_t* texts;    // `count` slots of kSlot characters
};

// The control's own procedure, kept in its user data once it is subclassed.
WNDPROC OriginalProcedure(HWND control)
{
    return reinterpret_cast<WNDPROC>(GetWindowLongPtrW(control, GWLP_USERDATA));
}

// Carries out a batch on the control's thread, as the LVM messages each.
void CarryOut(HWND control, Batch& batch)
{
    WNDPROC original = OriginalProcedure(control);
    if (!batch.insert) {
        int total = static_cast<int>(CallWindowProcW(original, control, LVM_GETITEMCOUNT, 0, 0));
        batch.count = batch.first < total ? std::min(batch.count, total - batch.first) : 0;
    }
    for (int i = 0; i < batch.count; ++i) {
        LVITEMW item = {};
        item.iSubItem = 0;
        item.pszText = batch.texts + static_cast<std::size_t>(i) * kSlot;
        if (batch.insert) {
            item.mask = LVIF_TEXT;
            item.iItem = batch.first + i;
            CallWindowProcW(original, control, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        } else {
            item.pszText[0] = L'\0';
            item.cchTextMax = kSlot;
            CallWindowProcW(original, control, LVM_GETITEMTEXTW, static_cast<WPARAM>(batch.first + i),
                            reinterpret_cast<LPARAM>(&item));
        }
    }
}

LRESULT CALLBACK QueueControlProcedure(HWND control, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kQueueBatchMessage) {
        CarryOut(control, *reinterpret_cast<Batch*>(lParam));
        return 1;
    }
    return CallWindowProcW(OriginalProcedure(control), control, message, wParam, lParam);
}

} // namespace

// Several workers may ask at once (one counting while another reads), and a
// batch is one operation: the lock keeps each whole. The control's thread
// never takes it, so a worker waiting there under the lock cannot hold it up.
struct FileQueue::Store {
    std::mutex lock;
    HWND control = nullptr;
    int appendCounter = 0;   // entries in the control and waiting to go in
    std::vector<wchar_t> waiting = std::vector<wchar_t>(static_cast<std::size_t>(kBatch) * kSlot);
    int waitingCount = 0;
    std::vector<wchar_t> readAhead = std::vector<wchar_t>(static_cast<std::size_t>(kBatch) * kSlot);
    int readFirst = 0;
    int readCount = 0;       // entries of readAhead that hold [readFirst, readFirst + readCount)
    char text[kPathTextSize] = {};
};

namespace {

// False when no control carried it out (none attached, or gone).
bool Send(HWND control, Batch& batch)
{
    return SendMessageW(control, kQueueBatchMessage, 0, reinterpret_cast<LPARAM>(&batch)) == 1;
}

} // namespace

FileQueue::FileQueue() : store_(new Store) {}

FileQueue::~FileQueue()
{
    delete store_;
}

void FileQueue::Attach(void* dialog, int controlId)
{
    std::lock_guard<std::mutex> hold(store_->lock);
    InitCommonControls();
    HWND control = GetDlgItem(static_cast<HWND>(dialog), controlId);
    store_->control = control;
    if (control && reinterpret_cast<WNDPROC>(GetWindowLongPtrW(control, GWLP_WNDPROC)) != QueueControlProcedure) {
        LONG_PTR original = GetWindowLongPtrW(control, GWLP_WNDPROC);
        SetWindowLongPtrW(control, GWLP_USERDATA, original);
        SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(QueueControlProcedure));
    }
    SendMessageW(control, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, 0);
    SendMessageW(control, WM_SETREDRAW, FALSE, 0);
    store_->appendCounter = 0;
    store_->waitingCount = 0;
    store_->readCount = 0;
}

namespace {

// The appends waiting, into the control in one message.
void SendWaiting(HWND control, std::vector<wchar_t>& waiting, int& waitingCount, int appendCounter)
{
    if (waitingCount == 0)
        return;
    Batch batch = { true, appendCounter - waitingCount, waitingCount, waiting.data() };
    Send(control, batch);
    waitingCount = 0;
}

} // namespace

void FileQueue::Append(const char* path)
{
    std::lock_guard<std::mutex> hold(store_->lock);
    // The scan appends only what fits a path text, in UTF-8, so a slot holds it.
    wchar_t* slot = store_->waiting.data() + static_cast<std::size_t>(store_->waitingCount) * kSlot;
    if (!WideFromUtf8(path, slot, kSlot))
        slot[0] = L'\0';
    ++store_->waitingCount;
    ++store_->appendCounter;
    store_->readCount = 0;
    if (store_->waitingCount == kBatch)
        SendWaiting(store_->control, store_->waiting, store_->waitingCount, store_->appendCounter);
}

int FileQueue::Count()
{
    std::lock_guard<std::mutex> hold(store_->lock);
    SendWaiting(store_->control, store_->waiting, store_->waitingCount, store_->appendCounter);
    return static_cast<int>(SendMessageW(store_->control, LVM_GETITEMCOUNT, 0, 0));
}

const char* FileQueue::At(int index)
{
    std::lock_guard<std::mutex> hold(store_->lock);
    SendWaiting(store_->control, store_->waiting, store_->waitingCount, store_->appendCounter);
    std::memset(store_->text, 0, sizeof store_->text);
    if (index < 0)
        return store_->text;
    if (index < store_->readFirst || index >= store_->readFirst + store_->readCount) {
        Batch batch = { false, index, kBatch, store_->readAhead.data() };
        if (!Send(store_->control, batch))
            batch.count = 0;
        store_->readFirst = index;
        store_->readCount = batch.count;
        if (batch.count == 0)
            return store_->text;
    }
    const wchar_t* slot = store_->readAhead.data() + static_cast<std::size_t>(index - store_->readFirst) * kSlot;
    if (!Utf8FromWide(slot, store_->text, sizeof store_->text))
        store_->text[0] = '\0';
    return store_->text;
}

void FileQueue::Clear()
{
    std::lock_guard<std::mutex> hold(store_->lock);
    store_->waitingCount = 0;
    store_->readCount = 0;
    SendMessageW(store_->control, LVM_DELETEALLITEMS, 0, 0);
    store_->appendCounter = 0;
}
