// Makes every kind of test library once, ahead of the browser tests, into the folder named by
// LUMIVORA_E2E_LIBRARIES; each test then copies the kind it needs.
import { rmSync } from 'node:fs';
import { libraryKind, makeAhead, makeLibrary } from './library_fixture.mjs';
import { EDITABLE, makeEditableLibrary } from './editor_page.mjs';

rmSync(process.env.LUMIVORA_E2E_LIBRARIES, { recursive: true, force: true });
for (const options of [{}, { video: false }, { video: false, panoramaWidth: 1024 }])
  makeAhead(libraryKind(options), (folder) => makeLibrary(folder, options));
makeAhead(EDITABLE, makeEditableLibrary);
