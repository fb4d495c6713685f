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
// The source's process is started at OPENDS through a short-lived starter
// (halvo-start), so it is never the application's child: the application's
// wait() and waitpid(-1) never see it. It gets the application's
// environment and no descriptor of the application's; its standard error is
// a pipe of the entry's, relayed to the application's standard error as it
// is then (a line written while a triplet runs arrives before the triplet
// returns).
//
// Between the two (Wire.h): each triplet crosses and is answered; the bytes
// of the application's memory the source reads (a set container's items, a
// pass-through command's data) are asked for as it reads them; the
// callbacks the source makes come back inside the triplet that caused them,
// or outside any triplet to the entry's one event thread, in order.
//
// The entry's waits are all on descriptors: the channel's, the session's
// turn pipe, and the exit pipe the entry's exit handler makes readable. So
// the application's end ends every wait of the entry's:
//  - exit (a return from main, exit() from any thread, a signal handler's
//    exit): the handler, registered at the first OPENDS, marks the exit,
//    wakes every wait, continues a stopped source and shuts the channels.
//    It takes no lock, since it may run in a signal handler, and reads only
//    a record that lives as long as the process, checking each descriptor's
//    identity first. The triplet in flight and every later one answer
//    TWRC_FAILURE with TWCC_OPERATIONERROR; CLOSEDS succeeds.
//  - fork: a child handler closes the child's copies of the session's
//    descriptors (those of a session still being started too) and of the
//    exit pipe, and renews the triplet turn. The parent's session is ended
//    in the child: its CLOSEDS succeeds, and then the child's own OPENDS
//    meets its parent's session as a second process does (busy after the
//    retries while that session holds the scanner).
//  - the source's process ending (killed, crashed): the channel's end
//    fails the session as the exit does.
//  - the application closing a descriptor of the entry's (a daemon's
//    close of every descriptor): the entry notices before it uses the
//    number again, never touches it, and the session ends as if the
//    source's process had.
// The source's process sees the application's end as its channels' end.
// At the top of its loop it runs the application-will-terminate path and
// ends. Inside a nested loop it closes the modal windows first. A watch
// thread ends it a few seconds after the application's end whatever the
// main thread is doing (a source stopped by a signal ends once continued).
//
// Signals belong to the application: the source's process has a process
// group of its own, and the entry's event thread blocks every asynchronous
// signal.
#pragma once
