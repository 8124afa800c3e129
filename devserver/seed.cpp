/*
 * Fills an empty database with demo users, companies, memberships, projects and tasks in one
 * immediate transaction. seedDemoData writes only while the users table has no rows, so opening a
 * folder that already holds data changes nothing. Projects and tasks come from two static tables;
 * insertProjects writes them in list order and stores each index as its position, which the REST
 * listings sort by. Every id is a fresh UUID, so ids differ between seeded folders while names and
 * order stay the same.
 */
#include <vector>

#include "core/base/clock.h"
#include "core/base/random.h"
#include "devserver/data_folder.h"

namespace vorn::devserver {

namespace {

struct SeedTask {
  const char* name;
  const char* status;
};

struct SeedProject {
  const char* name;
  const char* client;  // nullptr: internal work
  const char* description;
  const char* status;
  std::vector<SeedTask> tasks;
};

// The table includes an archived project, a project with no tasks and an empty description, and
// descriptions in varied Markdown. This gives the listing and rendering paths varied data.
const std::vector<SeedProject>& acmeProjects() {
  static const std::vector<SeedProject> projects = {
      {"Website Redesign",
       "Globex Corporation",
       "## Goals\nRebuild the **marketing site** with the new brand.\n\n- Faster pages\n- Accessible forms\n- "
       "[Style guide](https://example.com/style)",
       "active",
       {{"Wireframes", "completed"},
        {"Homepage layout", "in_progress"},
        {"Contact form", "open"},
        {"Accessibility review", "open"}}},
      {"Mobile App",
       "Initech",
       "Native shell around the `booking` flow.\n\n1. Sign-in\n2. Calendar\n3. Push notifications",
       "active",
       {{"Sign-in screen", "completed"}, {"Calendar sync", "in_progress"}, {"Push notifications", "open"}}},
      {"Brand Guidelines",
       "Umbrella Health",
       "> A single source of truth for logos, colours and type.\n\nDeliver as a *PDF* and a web page.",
       "active",
       {{"Logo usage", "completed"}, {"Colour palette", "completed"}}},
      {"Quarterly Report",
       "Globex Corporation",
       "Numbers for Q3, with ~~draft~~ final charts.",
       "active",
       {{"Collect figures", "open"}}},
      {"Internal Tools", nullptr, "", "active", {}},
      {"Support Rotation",
       nullptr,
       "Weekly customer support shifts.",
       "active",
       {{"Triage inbox", "open"}, {"Write FAQ entries", "open"}}},
      {"Legacy CMS Migration", "Initech", "Finished and archived.", "archived", {{"Export content", "completed"}}},
  };
  return projects;
}

const std::vector<SeedProject>& northwindProjects() {
  static const std::vector<SeedProject> projects = {
      {"Data Pipeline",
       "Contoso Retail",
       "# Nightly import\nMove the **sales feed** to the new warehouse.\n\n```\nimport --nightly\n```",
       "active",
       {{"Schema design", "completed"}, {"Backfill", "in_progress"}, {"Monitoring", "open"}}},
      {"Research Notes", nullptr, "Reading list and experiments.", "active", {}},
  };
  return projects;
}

// Both statements are prepared once and reset before each row. position counts this company's
// projects from 0, while taskPosition starts again at 0 for each project; for example, the third
// project gets 2 and its first task 0.
Status insertProjects(Db& db, const std::string& companyId, const std::vector<SeedProject>& projects) {
  ASSIGN_OR_RETURN(Stmt p, Stmt::prepare(db,
                                         "INSERT INTO projects(id, company_id, name, client_name, description, "
                                         "status, position) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  ASSIGN_OR_RETURN(Stmt t, Stmt::prepare(db,
                                         "INSERT INTO tasks(id, project_id, name, status, position) "
                                         "VALUES (?1, ?2, ?3, ?4, ?5)"));
  int position = 0;
  for (const auto& project : projects) {
    const std::string id = uuidV4();
    std::optional<std::string> client;
    // A null client stays an empty optional, so internal projects carry no client name.
    if (project.client) client = project.client;
    RETURN_IF_ERROR(p.reset()
                        .bind(1, id)
                        .bind(2, companyId)
                        .bind(3, project.name)
                        .bind(4, client)
                        .bind(5, project.description)
                        .bind(6, project.status)
                        .bind(7, position++)
                        .run());
    int taskPosition = 0;
    for (const auto& task : project.tasks) {
      RETURN_IF_ERROR(t.reset()
                          .bind(1, uuidV4())
                          .bind(2, id)
                          .bind(3, task.name)
                          .bind(4, task.status)
                          .bind(5, taskPosition++)
                          .run());
    }
  }
  return ok();
}

}  // namespace

Status seedDemoData(Db& db) {
  ASSIGN_OR_RETURN(Tx tx, Tx::beginImmediate(db));
  ASSIGN_OR_RETURN(Stmt count, Stmt::prepare(db, "SELECT COUNT(*) FROM users"));
  ASSIGN_OR_RETURN(bool row, count.step());
  // Any existing user row means the folder already holds data. This return writes nothing.
  if (row && count.int64(0) > 0) return ok();

  // One timestamp for both users, taken from the system clock.
  const std::string now = formatZ(SystemClock::instance().now());

  // These ids are made first because the membership and project rows refer to them.
  const std::string demoUser = uuidV4(), soloUser = uuidV4();
  const std::string acme = uuidV4(), northwind = uuidV4();
  const auto insertUser = [&](const std::string& id, const char* email, const char* name) -> Status {
    ASSIGN_OR_RETURN(std::string hash, hashPassword(kDemoPassword));  // each with its own salt
    ASSIGN_OR_RETURN(Stmt s, Stmt::prepare(db,
                                           "INSERT INTO users(id, email, name, password_hash, created_at) "
                                           "VALUES (?1, ?2, ?3, ?4, ?5)"));
    return s.bind(1, id).bind(2, email).bind(3, name).bind(4, hash).bind(5, now).run();
  };
  RETURN_IF_ERROR(insertUser(demoUser, kDemoEmail, "Dana Demo"));
  RETURN_IF_ERROR(insertUser(soloUser, kSoloEmail, "Sam Solo"));

  const auto insertCompany = [&](const std::string& id, const char* name, int position) -> Status {
    ASSIGN_OR_RETURN(Stmt s, Stmt::prepare(db, "INSERT INTO companies(id, name, position) VALUES (?1, ?2, ?3)"));
    return s.bind(1, id).bind(2, name).bind(3, position).run();
  };
  RETURN_IF_ERROR(insertCompany(acme, "Acme Studio", 0));
  RETURN_IF_ERROR(insertCompany(northwind, "Northwind Labs", 1));

  const auto insertMember = [&](const std::string& company, const std::string& user, const char* role,
                                int position) -> Status {
    ASSIGN_OR_RETURN(Stmt s, Stmt::prepare(db,
                                           "INSERT INTO members(id, company_id, user_id, role, position) "
                                           "VALUES (?1, ?2, ?3, ?4, ?5)"));
    return s.bind(1, uuidV4()).bind(2, company).bind(3, user).bind(4, role).bind(5, position).run();
  };
  // Member positions order each user's own memberships. The demo user has the first company at 0
  // and the second at 1; the second user is a member only of the first.
  RETURN_IF_ERROR(insertMember(acme, demoUser, "member", 0));
  RETURN_IF_ERROR(insertMember(northwind, demoUser, "member", 1));
  RETURN_IF_ERROR(insertMember(acme, soloUser, "member", 0));

  RETURN_IF_ERROR(insertProjects(db, acme, acmeProjects()));
  RETURN_IF_ERROR(insertProjects(db, northwind, northwindProjects()));
  // Each failing insert returns its error before this line, so nothing is committed unless every
  // row was written.
  return tx.commit();
}

}  // namespace vorn::devserver
