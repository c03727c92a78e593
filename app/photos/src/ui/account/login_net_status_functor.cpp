/*
 * Posts the answer rather than sending it, so the calling thread does not wait for the dialog's
 * window to handle it.
 */
#include "ui/account/login_net_status_functor.h"

#include "platform/ui/core/message_loop.h"

void LoginNetStatusFunctor::operator()(bool reachable) {
    ui::PostMessage(m_dialog,
                    reachable ? account_msg::WM_APP_NET_TEST_REACHABLE
                              : account_msg::WM_APP_NET_TEST_UNREACHABLE,
                    0, 0);
    delete this;
}
