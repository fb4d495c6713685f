/*
 * Holds back a job's scan stage when the host has too little room for more sheets, and keeps the
 * small counters its threads exchange. The scan side takes room with page_lock; room returns
 * through page_unlock, or through release_image and sheet_processed, which decide under one mutex
 * whether a released or dropped page completes a sheet. init_page_control has to run first, since
 * without a semaphore these calls return at once. page_force_unlock is one-way: nothing here
 * clears m_forced, so the limit stays lifted for the object's life. Other counters and the panel
 * bits are updated under the mutex of their own group.
 */
#include "Core/SequenceCtrl.h"

#include <algorithm>

#include "Command/StreamCmd.h"
#include "Core/Driver.h"
#include "Core/Log.h"

CSequenceCtrl::CSequenceCtrl(CKezDriver* driver, IScan* previous)
    : m_driver(driver), m_panel(std::make_unique<CStreamCmd>(CStreamCmd::OPERATION_PANEL, CStreamCmd::PANEL)) {
    if (previous != nullptr) {
        // The snapshot is owned here and freed once both counts are read, so no pointer into the
        // previous job is kept.
        std::unique_ptr<CBatchInformation> snapshot(previous->batchinfo());
        if (snapshot != nullptr) {
            m_paper_count = snapshot->paper_count();
            m_skipped_paper_count = snapshot->skipped_paper_count();
        }
    }
}

// Defined here because the header only forward-declares CStreamCmd, and the unique_ptr holding the
// panel needs the complete type to delete it.
CSequenceCtrl::~CSequenceCtrl() = default;

long CSequenceCtrl::init() {
    WriteLog("CSequenceCtrl::init() start");
    if (const long rc = init_page_control(); rc != 0) {
        WriteErrorLog("init_page_control() error L:%d F:%s", 121, "Scan");
        return rc;
    }
    WriteLog("CSequenceCtrl::init() end");
    return 0;
}

long CSequenceCtrl::init_page_control() {
    const CSettings* settings = m_driver != nullptr ? m_driver->settings() : nullptr;
    CScannerInformation* info = m_driver != nullptr ? m_driver->scanner_information() : nullptr;
    long n = settings != nullptr ? settings->max_ahead_pages_from_application() : 0;
    // The model is asked only when the application gives 0: with 10 from the application, n stays
    // 10 whatever the model reports.
    if (n == 0 && info != nullptr) n = info->get_max_scanahead_count();
    auto sem = std::make_unique<CNamedSemaphore>();
    sem->open(n, n);
    // The semaphore is opened before it is stored. Storing it destroys any earlier one, so no
    // thread may be waiting at this point.
    m_sem = std::move(sem);
    WriteLog("[SCAN AHEAD]max page number that the driver has inside is %ld", n);
    return 0;
}

long CSequenceCtrl::scanahead_limit() const { return m_sem != nullptr ? m_sem->maximum() : 0; }
long CSequenceCtrl::scanahead_count() const { return m_sem != nullptr ? m_sem->count() : 0; }

void CSequenceCtrl::page_lock() {
    if (m_forced || m_sem == nullptr) return;
    WriteLog("CSequenceCtrl::page_lock() start");
    // A force_unlock racing this wait releases it (release_all).
    m_sem->wait();
    WriteLog("CSequenceCtrl::page_lock() end");
}

void CSequenceCtrl::unlockStep() {
    WriteLog("CSequenceCtrl::page_unlock() start");
    // There is no null check here: each caller tests m_sem first.
    m_sem->post();
    WriteLog("CSequenceCtrl::page_unlock() end");
}

void CSequenceCtrl::page_unlock() {
    if (m_forced || m_sem == nullptr) return;
    unlockStep();
}

void CSequenceCtrl::page_force_unlock() {
    if (m_sem == nullptr) {
        // The flag alone is enough: page_lock tests it first, so a semaphore built later is not
        // waited on either.
        m_forced = true;
        return;
    }
    WriteLog("CSequenceCtrl::page_force_unlock() start");
    // One post when no sheet holds room it has not given back; the
    // decision and the post under the semaphore's lock, so a racing
    // page_lock cannot slip between them.
    const bool posted = m_sem->post_if([](long count, long maximum) { return count >= maximum; });
    // Set before the waiters are woken, so a thread that returns for its next sheet finds the flag
    // and does not wait again.
    m_forced = true;
    m_sem->release_all();
    if (posted) {
        WriteLog("CSequenceCtrl::page_unlock() start");
        WriteLog("CSequenceCtrl::page_unlock() end");
    }
    WriteLog("CSequenceCtrl::page_force_unlock() end");
}

bool CSequenceCtrl::per_sheet() const {
    const CSettings* settings = m_driver != nullptr ? m_driver->settings() : nullptr;
    if (settings == nullptr || !settings->duplex_from_application() || settings->folio_from_application()) return false;
    return mixed_image() || settings->duplex_from_scanner();
}

void CSequenceCtrl::release_image() {
    std::lock_guard<std::mutex> lock(m_page_mutex);
    if (m_forced || m_sem == nullptr) return;
    if (!per_sheet()) {
        unlockStep();
        return;
    }
    if (m_sheet_pages.empty()) {
        // No account: the duplex releases in pairs (host releases and blank
        // drops alike, not scanned pages: a drop between the host's take of
        // a page and its release would otherwise let a sheet's two releases
        // both see an odd count and give its room back never).
        if (++m_sheet_releases % 2 == 0) unlockStep();
        return;
    }
    // A sheet accounted with 2 pages: the first release leaves 1 and gives nothing back, the
    // second reaches 0, removes the account and posts once.
    if (--m_sheet_pages.front() > 0) return;
    m_sheet_pages.pop_front();
    unlockStep();
}

void CSequenceCtrl::sheet_processed(long sides, long kept) {
    std::lock_guard<std::mutex> lock(m_page_mutex);
    if (m_forced || m_sem == nullptr) return;
    // With 2 sides and 1 kept, the loop posts once now and the kept page posts later through
    // release_image.
    if (!per_sheet()) {
        // Room per page: each dropped side gives its own back.
        for (long dropped = sides - kept; dropped > 0; --dropped) unlockStep();
        return;
    }
    // An account of 0 must not be queued, or the next sheet's first release would be spent on it.
    if (kept > 0) m_sheet_pages.push_back(kept);
    else unlockStep();
}

void CSequenceCtrl::scanned_page_count() {
    std::lock_guard<std::mutex> lock(m_page_mutex);
    ++m_scanned_page_count;
}

std::int64_t CSequenceCtrl::scanned_pages() {
    std::lock_guard<std::mutex> lock(m_page_mutex);
    return m_scanned_page_count;
}

bool CSequenceCtrl::mixed_image() const {
    CScannerInformation* info = m_driver != nullptr ? m_driver->scanner_information() : nullptr;
    return info != nullptr && info->mixed_image();
}

void CSequenceCtrl::cmp_1proc_done() {
    std::lock_guard<std::mutex> lock(m_image_status_mutex);
    ++m_cmp_images;
}

void CSequenceCtrl::release_cmp_image() {
    std::lock_guard<std::mutex> lock(m_image_status_mutex);
    --m_cmp_images;
}

void CSequenceCtrl::image_status(std::int64_t status) {
    std::lock_guard<std::mutex> lock(m_image_status_mutex);
    m_image_status = status;
}

long CSequenceCtrl::get_image_status(long& images, long& status) {
    std::lock_guard<std::mutex> lock(m_image_status_mutex);
    images = static_cast<long>(m_cmp_images);
    status = static_cast<long>(m_image_status);
    return 0;
}

void CSequenceCtrl::cmp_endpage_done() {
    std::lock_guard<std::mutex> lock(m_image_info_mutex);
    ++m_pages_completed;
}

long CSequenceCtrl::get_imageinfo_status(long& infos) {
    WriteLog("CSequencCtrl::get_imageinfo_status() start");
    {
        std::lock_guard<std::mutex> lock(m_image_info_mutex);
        // A yes or no, not a count: m_pages_completed only grows, so the answer stays 1 after the
        // first finished page.
        infos = m_pages_completed != 0 ? 1 : 0;
    }
    WriteLog("CSequencCtrl::get_imageinfo_status() end");
    return 0;
}

void CSequenceCtrl::panel_or(const CStreamCmd& answer) {
    std::lock_guard<std::mutex> lock(m_panel_mutex);
    // The shorter length bounds the loop, so buffers of different sizes are neither read nor
    // written past their end.
    const long n = std::min(answer.data_length(), m_panel->data_length());
    for (long i = 0; i < n; ++i) m_panel->data()[i] |= answer.data()[i];
}

void CSequenceCtrl::panel_take(CStreamCmd& host) {
    std::lock_guard<std::mutex> lock(m_panel_mutex);
    const long n = std::min(host.data_length(), m_panel->data_length());
    for (long i = 0; i < n; ++i) host.data()[i] |= m_panel->data()[i];
    // Cleared under the same lock as the copy, so a bit that panel_or brings meanwhile waits for
    // the next take instead of being lost.
    std::fill(m_panel->data(), m_panel->data() + m_panel->data_length(), 0);
}
