// Per-thread message queues without windows. Safe to post from any thread.
// The window layer builds its loop on these; korvel-find uses them directly.
#pragma once
#include "platform/dos/types.h"

// Creates the calling thread's queue (one per thread). Returns NULLHANDLE on a second call.
HMQ MqCreate(void);
// Destroys a queue; messages still queued are dropped, handles owned by it are released.
void MqDestroy(HMQ hmq);
// The queue of the calling thread, or NULLHANDLE.
HMQ MqQueryCurrent(void);

// Allocates a new window handle whose posted messages go to hmq. Handles are never reused.
HWND MqCreateHandle(HMQ hmq);
void MqDestroyHandle(HWND hwnd);
// The queue that owns hwnd, or NULLHANDLE for an unknown handle.
HMQ MqQueryQueue(HWND hwnd);

// Queues a message without waiting. hwnd NULLHANDLE means the caller's own queue.
// FALSE when hwnd is unknown or there is no queue.
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Takes the oldest message of hmq. With fWait it blocks until one arrives; without,
// it returns FALSE at once when the queue is empty.
BOOL MqGet(HMQ hmq, PQMSG pqmsg, BOOL fWait);
// Like MqGet with fWait, but gives up after ms milliseconds (FALSE on timeout).
BOOL MqGetTimeout(HMQ hmq, PQMSG pqmsg, ULONG ms);
// Number of messages queued on hmq.
ULONG MqCount(HMQ hmq);

// Called on the posting thread after a message was queued on hmq (the window layer
// wakes its event loop through it). Pass nullptr to remove.
void MqSetWakeHook(HMQ hmq, void (*pfn)(void* pv), void* pv);

// Throws away every queued message that the thread tid posted (a stopped search's
// messages must never be handled). Returns the number removed.
ULONG MqPurgeFromThread(TID tid);
// Throws away queued messages for hwnd with msgFirst <= msg <= msgLast.
ULONG MqPurge(HWND hwnd, ULONG msgFirst, ULONG msgLast);
