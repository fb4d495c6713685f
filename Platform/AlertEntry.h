/* AlertEntry: an alert presenter a host process brings for a module.
 *
 * A module (the data source, loaded by a source manager) has its own copy
 * of the platform layer, so a host cannot fill the module's registry of
 * presenters by name (Alerts.h). The process-wide registry is the host's
 * dynamic symbol table instead: a host presents the alerts of presenter
 * NAME by exporting a C function named KEZ_ALERT_ENTRY_PREFIX NAME (for
 * "ZuAlert": KezAlertPresenter_ZuAlert) of type KezAlertPresenterEntry. An
 * executable exports it when linked with its symbols exported (CMake
 * ENABLE_EXPORTS). A name is a C identifier's tail of at most
 * KEZ_ALERT_NAME_MAX characters; other names are never looked up.
 *
 * The records are plain C. The caller owns both: the alert's texts are
 * UTF-8 with their lengths given (each also ends in a NUL) and stay valid
 * for the call only; the entry fills `answer` and returns 0, or returns
 * anything else when it cannot show the alert. The caller checks the
 * answer: a non-zero return, a changed reply size or a button the alert
 * does not have, and the alert counts as aborted (closed unanswered), as
 * with `aborted` set. `size` is the record's
 * size as the caller knows it, so a later, longer record stays readable.
 */
#ifndef KEZ_PLATFORM_ALERT_ENTRY_H
#define KEZ_PLATFORM_ALERT_ENTRY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KEZ_ALERT_ENTRY_PREFIX "KezAlertPresenter_"
#define KEZ_ALERT_NAME_MAX 64
#define KEZ_ALERT_BUTTONS_MAX 3

typedef struct KezAlertText {
    const char* bytes; /* NUL-terminated, never null */
    size_t length;     /* bytes before the NUL */
} KezAlertText;

typedef struct KezAlertRecord {
    uint32_t size;         /* sizeof(KezAlertRecord) */
    int32_t style;         /* 0 warning, 1 informational, 2 critical */
    int32_t presentation;  /* 0 a modal alert, 1 a user notification */
    KezAlertText message;
    KezAlertText informative;
    uint32_t buttonCount;  /* 1 to KEZ_ALERT_BUTTONS_MAX */
    KezAlertText buttons[KEZ_ALERT_BUTTONS_MAX];
    uint32_t returnButton; /* the index of the button Return presses */
    int32_t showsSuppression;
    KezAlertText suppressionText;
} KezAlertRecord;

typedef struct KezAlertReply {
    uint32_t size;       /* sizeof(KezAlertReply), set by the caller */
    uint32_t button;     /* the index of the button chosen, below buttonCount */
    int32_t aborted;     /* non-zero: the modal run was aborted, no button */
    int32_t suppressed;  /* non-zero: the suppression check box was ticked */
} KezAlertReply;

typedef int32_t (*KezAlertPresenterEntry)(const KezAlertRecord* alert, KezAlertReply* answer);

#ifdef __cplusplus
}
#endif

#endif
