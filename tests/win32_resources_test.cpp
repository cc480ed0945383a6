// The Windows window's dialog templates against the model table: the
// resource script is written by hand, and a model whose warnings it lacks,
// or whose texts it words otherwise, would show the wrong box or none on
// Windows alone. Read here from the source tree, so that the check runs
// wherever the suite does, not only under wine.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "device/model.h"
#include "support/build_paths.h"
#include "ui/control_ids.h"

namespace quorvan {
namespace {

std::vector<std::string> Lines(const std::string& relative) {
  std::ifstream file(std::string(QUORVAN_SOURCE_DIR) + "/" + relative);
  EXPECT_TRUE(file.good()) << relative;
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// "#define NAME VALUE" lines of the resource header, by name.
std::map<std::string, std::string> Defines() {
  static const std::regex define(R"re(^\s*#define\s+(\w+)\s+(\S+)\s*$)re");
  std::map<std::string, std::string> defines;
  for (const std::string& line : Lines("ui/win32/resource.h")) {
    std::smatch m;
    if (std::regex_match(line, m, define)) defines[m[1].str()] = m[2].str();
  }
  return defines;
}

struct Control {
  std::string kind;  // LTEXT, CTEXT, DEFPUSHBUTTON, ...
  std::string text;
  std::string id;
};

struct Template {
  int width = 0, height = 0;
  std::string caption;
  int font_points = 0;
  std::string font_face;
  std::vector<Control> controls;  // those with a text, in order
};

// A resource string: "" stands for one quote.
std::string Unquote(const std::string& quoted) { return std::regex_replace(quoted, std::regex("\"\""), "\""); }

// The dialog templates of the resource script, by name.
std::map<std::string, Template> Templates() {
  static const std::regex header(R"re(^(\w+)\s+DIALOGEX\s+\d+\s*,\s*\d+\s*,\s*(\d+)\s*,\s*(\d+)\s*$)re");
  static const std::regex caption(R"re(^CAPTION\s+"((?:[^"]|"")*)"\s*$)re");
  static const std::regex font(R"re(^FONT\s+(\d+)\s*,\s*"([^"]*)".*$)re");
  static const std::regex control(R"re(^\s+([A-Z]+)\s+"((?:[^"]|"")*)"\s*,\s*(\w+)\s*,.*$)re");
  std::map<std::string, Template> templates;
  Template* current = nullptr;
  for (const std::string& line : Lines("res/win32/quorvan.rc")) {
    std::smatch m;
    if (std::regex_match(line, m, header)) {
      current = &templates[m[1].str()];
      current->width = std::stoi(m[2].str());
      current->height = std::stoi(m[3].str());
    } else if (current == nullptr) {
      continue;
    } else if (std::regex_match(line, m, caption)) {
      current->caption = Unquote(m[1].str());
    } else if (std::regex_match(line, m, font)) {
      current->font_points = std::stoi(m[1].str());
      current->font_face = m[2].str();
    } else if (std::regex_match(line, m, control)) {
      current->controls.push_back({m[1].str(), Unquote(m[2].str()), m[3].str()});
    } else if (line == "END") {
      current = nullptr;
    }
  }
  return templates;
}

// The names the resource header gives a template id.
std::vector<std::string> TemplateNames(const std::map<std::string, std::string>& defines, int id) {
  std::vector<std::string> names;
  for (const auto& [name, value] : defines) {
    if (name.starts_with("IDD_") && value == std::to_string(id)) names.push_back(name);
  }
  return names;
}

// Every model's check and mismatch warnings are templates of their own, with
// the row's caption, size, font, alignment and lines, and an OK button.
// The code names the main window's controls by ControlId, the resource
// script by these: a number that differs finds no control, or the wrong one.
TEST(Win32Resources, ControlIdsAreTheResourceHeadersOwn) {
  const std::map<std::string, std::string> defines = Defines();
  const std::pair<const char*, int> ids[] = {
      {"IDC_STATUS_LOG", kIdStatusLog},       {"IDC_DOWNLOAD", kIdDownloadButton},
      {"IDC_PROGRESS", kIdProgressBar},       {"IDC_SETTINGS_CHECK", kIdSettingsCheck},
      {"IDC_INFO_MODEL", kIdInfoModel},       {"IDC_INFO_FIRMWARE", kIdInfoFirmware},
      {"IDC_INFO_DATABASE", kIdInfoDatabase}, {"IDC_INFO_LOADER", kIdInfoLoader},
      {"IDC_LIST_ATO", kIdFirstList},         {"IDC_LIST_ATSPD", kIdLastList},
  };
  for (const auto& [name, id] : ids) {
    ASSERT_TRUE(defines.count(name)) << name;
    EXPECT_EQ(defines.at(name), std::to_string(id)) << name;
  }
}

TEST(Win32Resources, EveryModelsWarningsAreTemplatesWithItsTexts) {
  const std::map<std::string, std::string> defines = Defines();
  const std::map<std::string, Template> templates = Templates();
  for (const ModelRow& row : ModelTable()) {
    for (const WarningDialog* warning : {&row.check, &row.mismatch}) {
      SCOPED_TRACE(std::string(row.id) + " " + std::string(warning->class_name));
      const std::vector<std::string> names = TemplateNames(defines, warning->resource_id);
      ASSERT_EQ(names.size(), 1u) << "ui/win32/resource.h names template " << warning->resource_id << " "
                                  << names.size() << " times";
      const auto found = templates.find(names.front());
      ASSERT_NE(found, templates.end()) << "res/win32/quorvan.rc has no template " << names.front();
      const Template& t = found->second;
      EXPECT_EQ(t.caption, warning->caption);
      EXPECT_EQ(t.width, warning->width);
      EXPECT_EQ(t.height, warning->height);
      EXPECT_EQ(t.font_points, warning->font_points);
      EXPECT_EQ(t.font_face, "Times New Roman");
      std::vector<std::string> lines;
      bool ok_button = false;
      for (const Control& c : t.controls) {
        if (c.kind == "LTEXT" || c.kind == "CTEXT") {
          lines.push_back(c.text);
          EXPECT_EQ(c.kind, warning->centred ? "CTEXT" : "LTEXT") << c.text;
        } else {
          ok_button = ok_button || (c.kind == "DEFPUSHBUTTON" && c.text == "OK" && c.id == "IDOK");
        }
      }
      EXPECT_EQ(lines, std::vector<std::string>(warning->lines.begin(), warning->lines.end()));
      EXPECT_TRUE(ok_button);
    }
  }
}

// A template that is neither one of the window's own nor a warning of a row
// belongs to a model the table has lost.
TEST(Win32Resources, EveryTemplateIsTheWindowsOwnOrAModelsWarning) {
  const std::map<std::string, std::string> defines = Defines();
  // The About box, the main window and the download-complete notice.
  std::set<std::string> known{"100", "102", "160"};
  for (const ModelRow& row : ModelTable()) {
    known.insert(std::to_string(row.check.resource_id));
    known.insert(std::to_string(row.mismatch.resource_id));
  }
  const std::map<std::string, Template> templates = Templates();
  for (const auto& [name, t] : templates) {
    const auto define = defines.find(name);
    ASSERT_NE(define, defines.end()) << name << " is not in ui/win32/resource.h";
    EXPECT_TRUE(known.contains(define->second)) << name << " " << define->second << " is no model's warning";
  }
}

}  // namespace
}  // namespace quorvan
