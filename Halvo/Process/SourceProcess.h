// The data source's two processes: the one account of who runs what
// (docs/twain-data-source.md tells applications the same).
//
// The application's process holds only the entry: the bundle's module
// (Halvo/Bundle/Entry.cpp), with no window toolkit, no scanner session and
// no image library. The source itself, its window and its scanner run in
// the source's own process (halvo-source, SourceMain.cpp), on its main
// thread, beside only the scanner connection's reader and processing
// threads and the double-feed alert's thumbnail worker. Applications come
// in every shape (TWAIN from any thread, a Qt program of their own, exit,
// fork or a signal at any moment); none of them can reach the source's
// thread, so the source keeps the one-thread model of its design whatever
// the application's threads do.
//
// The source's process gets the application's environment and standard
// error at OPENDS, and no other descriptor of the application's.
//
// Between the two (Wire.h): each triplet crosses whole and is answered;
// the callbacks the source makes come back inside the triplet that caused
// them, or outside any triplet to the entry's one event thread, in order.
//
// The entry's waits are all on a descriptor: the channel's, and an eventfd
// the entry's exit handler makes readable. So the application's end ends
// every wait of the entry's:
//  - exit (a return from main, exit() from any thread, a signal handler's
//    exit): the handler, registered at the first OPENDS, marks the exit,
//    wakes every wait and shuts the channels. It takes no lock, since it
//    may run in a signal handler. The triplet in flight and every later
//    one answer TWRC_FAILURE with TWCC_OPERATIONERROR; CLOSEDS succeeds.
//  - fork: a child handler drops the child's copies of the session's
//    descriptors and gives the child an eventfd of its own. The parent's
//    session is ended in the child, and the child may open its own.
//  - the source's process ending (killed, crashed): the channel's end
//    fails the session as the exit does. The process is reaped through its
//    pidfd, never by waiting for any child.
// The source's process sees the application's end as its channels' end.
// At the top of its loop it runs the application-will-terminate path and
// ends. Inside a nested loop it closes the modal windows first. A watch
// thread ends it a few seconds after the application's end whatever the
// main thread is doing.
//
// Signals belong to the application: the source's process has a process
// group of its own, and the entry's event thread blocks every asynchronous
// signal.
#pragma once
