// Records as the page reads them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"
#include "request.h"

namespace orbia::api {

Json promotion_json(const store::Promotion& p);
Json report_json(const store::Report& r);
Json notification_json(const store::Notification& n);
Json user_json(const store::User& u);
// As the users list shows it, with the version an edit is based on.
Json listed_user_json(const store::User& u);
Json laboratory_json(const store::Laboratory& l);
Json release_json(const store::Release& r, const std::string& api_base_url);
// A release's rollout: the workstations it is offered to (`ofrecida` of
// `equipos` registered) and the results they reported.
Json rollout_json(const store::Release& r, std::int64_t ofrecida, std::int64_t equipos,
                  const store::UpdateTally& tally);
Json ticket_json(const store::Ticket& t, const std::string& api_base_url);
Json message_receipts_json(const store::MessageReceipts& m);
Json intervention_json(const store::Intervention& i);
Json reminder_json(const store::Reminder& r);
Json site_json(const store::Site& s);
// {"sedes": [...], "equipos": [...]}; records for every workstation carry none.
Json target_json(const store::Target& t);

// The whole answers of promociones.php (the list) and get_dispositivos.php,
// written in one pass into one text: byte for byte what the Json forms would
// dump, without building them. `now_ms` decides whether a command still
// waiting has expired.
std::string promotion_list_text(const std::vector<store::Promotion>& list);
// The same for some of them (the list one workstation gets).
std::string promotion_list_text(const std::vector<const store::Promotion*>& list);
std::string device_list_text(const std::vector<store::Device>& list, std::int64_t now_ms);
// The list's items apart, each written as promotion_list_text writes it, and
// the list's answer made of such items in the order given: after an edit
// only the items that changed are written again.
struct ItemText {
  std::shared_ptr<const void> owner;  // the memory `text` is in, shared by several
  std::string_view text;
};
std::vector<ItemText> promotion_item_texts(const std::vector<const store::Promotion*>& list);
// `text` lends its memory (already mapped: a long list's written faster).
std::string promotion_list_joined(const std::vector<std::string_view>& items, std::string text = {});

// The update manifest the host's updater reads.
Json update_manifest_json(const store::Release& r, const std::string& api_base_url);

// Text made safe to insert as markup: & < > " ' become entities.
std::string escape_markup(std::string_view s);

}  // namespace orbia::api
