// The main page's first work: a script of its own at the top of the page (tooling/earlyScript.ts),
// and the first import of the page's entry as well, so it runs once either way. Asks for the
// stored settings and starts loading the interface texts the page shows first, while the page's
// other scripts still load.
import { askForFirstSettings } from "../app/firstSettings";
import { preloadStartTexts } from "../lib/i18n/languages";

askForFirstSettings(window.location.pathname);
preloadStartTexts(navigator.language);
