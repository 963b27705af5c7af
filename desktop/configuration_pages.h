#pragma once

#include "desktop/address_lists.h"
#include "desktop/setting_fields.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace corvane {

// The fields of the configuration pages that the load, the save and the security rules read
// and write. Each widget also carries its form name as its object name (in the comments).
struct ConfigurationWidgets {
  QLineEdit* maxConnections = nullptr;            // MaxCon_txt
  QLineEdit* logFolder = nullptr;                 // DefaultLogFolder_txt
  QLineEdit* transferLog = nullptr;               // TransferLog_txt
  QCheckBox* limitBandwidth = nullptr;            // CheckBox1
  QLineEdit* bandwidthLimit = nullptr;            // BandwidthLimit_txt
  QCheckBox* extensions = nullptr;                // Extensions_chk
  QRadioButton* windowsAuthentication = nullptr;  // RadioButton1
  QRadioButton* xmlUsersFile = nullptr;           // RadioButton2
  QLabel* userListHint = nullptr;                 // Label20
  QWidget* userList = nullptr;                    // ListView1
  QLineEdit* runAs = nullptr;                     // RunAs_txt
  TAddressLists* ftpAddresses = nullptr;          // SystemIPS, SelectedIPs, ...
  QLineEdit* ftpPort = nullptr;                   // lport
  QCheckBox* ipv6 = nullptr;                      // Ipv6_chk
  QLineEdit* proxyFrom = nullptr;                 // ProxyFrom_txt
  QCheckBox* atomicUpload = nullptr;              // AtomicUpload_chk
  TAddressLists* managementAddresses = nullptr;   // SystemIPS2, SelectedIPs2, ...
  QLineEdit* managementPort = nullptr;            // mport
  QLineEdit* serverPassword = nullptr;            // ServerPass_txt
  QLineEdit* confirmServerPassword = nullptr;     // ConfirmServerPass_txt
  QLineEdit* keyFile = nullptr;                   // KeyFile_txt
  QLineEdit* certFile = nullptr;                  // CertFile_txt
  QRadioButton* policyReject = nullptr;           // PolicyReject_radio
  QRadioButton* policyAccept = nullptr;           // PolicyAccept_radio
  QListWidget* rulesList = nullptr;               // RulesList
  QPushButton* addRule = nullptr;                 // Button2
  QPushButton* clearRules = nullptr;              // Button3
  QLineEdit* pasvPortMin = nullptr;               // PasvPortMin_txt
  QLineEdit* pasvPortMax = nullptr;               // PasvPortMax_txt
  QLineEdit* pasvAddress = nullptr;               // PasvAddress_txt
  QCheckBox* pasvLocal = nullptr;                 // PasvLocal_chk
  QLineEdit* loginDelay = nullptr;                // LoginDelay_txt
  QLineEdit* banFailures = nullptr;               // BanFailures_txt
  QLineEdit* banWindow = nullptr;                 // BanWindow_txt
  QLineEdit* banDuration = nullptr;               // BanDuration_txt
  QLineEdit* maxPerAddress = nullptr;             // MaxPerIp_txt
  QLineEdit* loginTimeout = nullptr;              // LoginTimeout_txt
  QComboBox* requireTls = nullptr;                // RequireTls_cmb
  QLineEdit* ciphers = nullptr;                   // Ciphers_txt
  // The settings that the pages show as they stand in gc.xml, loaded, checked and saved through
  // the configuration model's table.
  TSettingFields settings;
};

// Builds the pages in index order (General, Authentication, FTP Service, Management Service,
// Security, SSL, Passive Mode, Login Defence) into the page stack, places user_list on the
// Authentication page, and wires the pages' own small behaviours: the bandwidth box, the
// authentication radios, the digit-only fields and the SSL browse buttons. The security page gets
// its widgets only.
ConfigurationWidgets BuildConfigurationPages(QStackedWidget* pages, QWidget* user_list,
                                             const AddressSource& addresses);

}  // namespace corvane
