// 1.18: plug-ins 1.0.2.
UPDATE plugins SET version_downloaded = 8589934593, downloadpath = 'plugin_fonthandler_idcs5_1_0_2\', downloadname = 'plugin_fonthandler_idcs5_1_0_2.exe' WHERE id = 1
UPDATE plugins SET version_downloaded = 8589934593, downloadpath = 'plugin_fonthandler_idcs55_1_0_2\', downloadname = 'plugin_fonthandler_idcs55_1_0_2.exe' WHERE id = 2
UPDATE plugins SET version_downloaded = 8589934593, downloadpath = 'plugin_fonthandler_idcs6_1_0_2\', downloadname = 'plugin_fonthandler_idcs6_1_0_2.exe' WHERE id = 3
UPDATE plugins SET version_downloaded = 8589934593, downloadpath = 'plugin_fonthandler_idcs6x64_1_0_2\', downloadname = 'plugin_fonthandler_idcs6x64_1_0_2.exe' WHERE id = 4
UPDATE plugins SET version_downloaded = 8589934593, downloadpath = 'plugin_fonthandler_idcc_1_0_2\', downloadname = 'plugin_fonthandler_idcc_1_0_2.exe' WHERE id = 5
UPDATE plugins SET version_downloaded = 8589934593, downloadpath = 'plugin_fonthandler_idccx64_1_0_2\', downloadname = 'plugin_fonthandler_idccx64_1_0_2.exe' WHERE id = 6
UPDATE plugins SET version_downloaded = 8589934593, downloadpath = 'plugin_fonthandler_idcc2014_1_0_2\', downloadname = 'plugin_fonthandler_idcc2014_1_0_2.exe' WHERE id = 7
UPDATE plugins SET version_downloaded = 8589934593, downloadpath = 'plugin_fonthandler_idcc2014x64_1_0_2\', downloadname = 'plugin_fonthandler_idcc2014x64_1_0_2.exe' WHERE id = 8
UPDATE __dbinfo SET value = '1.18' WHERE name = 'version'
