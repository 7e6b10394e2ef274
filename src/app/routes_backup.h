// The backup routes: status, settings, a test of the server, an upload now, the versions of
// this data set and the vaults on the server, the preview of a restore, and the restore. Each
// takes the unlocked store (423 while locked) and its backup manager.
#pragma once
#include "app/app.h"
#include "net/http.h"
#include "net/router.h"

namespace zarvek::app {

// GET "/api/backup/status": the status object itself (no "ok"); secrets only as has_... flags.
void backupStatusRoute(App& a, net::Answer& w, net::Request& r);
// POST "/api/backup/config" {url, token, passphrase, insecure, paused}: stores the settings;
// an empty token or passphrase keeps the stored one.
void backupConfigRoute(App& a, net::Answer& w, net::Request& r);
// POST "/api/backup/test" {url, token, insecure}: asks the server for its status; empty fields
// mean the stored settings. Stores nothing.
void backupTestRoute(App& a, net::Answer& w, net::Request& r);
// POST "/api/backup/now" {force}: one upload, answered when it has ended.
void backupNowRoute(App& a, net::Answer& w, net::Request& r);
// GET "/api/backup/versions": the versions of this data set's vault.
void backupVersionsRoute(App& a, net::Answer& w, net::Request& r);
// GET "/api/backup/vaults": every vault on the server.
void backupVaultsRoute(App& a, net::Answer& w, net::Request& r);
// POST "/api/backup/preview" {vault, id, passphrase}: what restoring the version would change,
// and its numbers of assets and tags. Changes nothing.
void backupPreviewRoute(App& a, net::Answer& w, net::Request& r);
// POST "/api/backup/restore" {vault, id, passphrase, mode}: puts the version in place of the
// data set; mode "server" and "vault" make it the base of the next upload, any other mode
// uploads the restored state as a new change.
void backupRestoreRoute(App& a, net::Answer& w, net::Request& r);

// Registers the eight routes in the order above.
void backupRoutes(App& a, net::Router& m);

}  // namespace zarvek::app
