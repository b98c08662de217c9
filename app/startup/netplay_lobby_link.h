// Hands the match the lobby client's room, ICE hand-over and signals.
#pragma once

void netplay_lobby_link_attach();
