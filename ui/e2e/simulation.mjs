// The page on its in-page simulation, driven the way a person uses it. Time is Playwright's
// fake clock, so the one-second ticks and the countdowns move only when the test says so.
import { assert, checkA11y, expectText, shot } from './harness.mjs';
import { FIXTURE_EMOJI_EXCERPT, LOCAL_BACKEND, routeFixtureBackend } from './fixtures.mjs';

const START = new Date('2026-03-02T09:30:00Z');

async function freshPage(browser) {
  const context = await browser.newContext({ viewport: { width: 480, height: 820 }, locale: 'en-US', timezoneId: 'UTC' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // Paused fake time: only runFor/fastForward move it, so counts are exact.
  await context.clock.install({ time: START });
  await context.clock.pauseAt(new Date(START.getTime() + 1000));
  return { context, page, errors };
}

const UNREACHABLE = `Can't reach the Vorn server at ${LOCAL_BACKEND} — is it running?`;

async function signIn(page, base) {
  await routeFixtureBackend(page);
  await page.goto(base);
  await page.getByLabel('Email').fill('dana@example.com');
  await page.getByLabel('Password').fill('correct horse');
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('button', { name: 'Acme Studio' }).click();
  await page.getByRole('heading', { name: 'Your projects' }).waitFor();
}

const mockState = (page) => page.evaluate(() => window.__vornMock.invoke('get_state'));

/** The element that has the focus, described by its role and name. */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return { tag: el?.tagName, role: el?.getAttribute('role'), text: el?.getAttribute('aria-label') || el?.textContent?.trim() || '', inDialog: !!el?.closest('[role=dialog]') };
  });

export function simulationCases(browser, base) {
  return [
    {
      name: 'simulation: sign-in to a running timer, pause, resume, idle, settings, update, stop, sign out',
      run: async () => {
        const { context, page, errors } = await freshPage(browser);
        try {
          await routeFixtureBackend(page);
          await page.goto(base);
          assert((await page.title()) === 'Vorn', 'document title');
          await page.getByRole('heading', { name: 'Sign in to start tracking' }).waitFor();
          await shot(page, 'signin');
          await checkA11y(page, 'sign-in');

          // A wrong password shows the hosted service's message.
          await page.getByLabel('Email').fill('dana@example.com');
          await page.getByLabel('Password').fill('wrong');
          await page.getByRole('button', { name: 'Sign in' }).click();
          await expectText(page.getByRole('alert'), 'Invalid login credentials', 'sign-in error');

          await page.getByLabel('Password').fill('correct horse');
          await page.getByRole('button', { name: 'Sign in' }).click();
          await page.getByRole('heading', { name: 'Choose a company' }).waitFor();
          const companies = await page.getByRole('listitem').allTextContents();
          assert(companies.join('|') === 'Acme Studio|Northwind Labs', `companies in order: ${companies}`);
          await shot(page, 'chooser');
          await checkA11y(page, 'company chooser');
          await page.getByRole('button', { name: 'Acme Studio' }).click();

          await page.getByRole('heading', { name: 'Your projects' }).waitFor();
          await page.getByText('Good morning, Dana').waitFor();
          await page.getByText('Acme Studio').waitFor();
          await expectText(page.getByText('3h 42m'), '3h 42m', 'tracked today');
          await page.getByText('Apollo', { exact: true }).waitFor();
          await shot(page, 'home');
          await checkA11y(page, 'home');
          // The excerpt counts characters: the emoji at the cut stays whole.
          await page.getByText(FIXTURE_EMOJI_EXCERPT, { exact: true }).waitFor();

          const search = page.getByPlaceholder('Search projects');
          await search.fill('  NORDIC ');
          assert((await page.locator('ul > li').count()) === 1, 'search by client name leaves one card');
          await search.fill('zzz');
          await page.getByText('No projects match “zzz”.').waitFor();
          await search.fill('');

          await page.getByRole('button', { name: /^Apollo/ }).click();
          await page.getByRole('button', { name: 'Projects' }).waitFor();
          const project = page.getByLabel('Project', { exact: true });
          assert((await project.inputValue()) === 'p-apollo', 'project picker shows the opened project');
          const task = page.getByLabel('Task (optional)');
          await page.getByRole('option', { name: 'Hero section' }).waitFor({ state: 'attached' });
          const taskOptions = await task.locator('option').allTextContents();
          assert(taskOptions.join('|') === 'No specific task|Write copy|Hero section', `open tasks only: ${taskOptions}`);
          await task.selectOption('t-hero');

          await page.getByRole('button', { name: 'Start' }).click();
          await expectText(page.getByTestId('clock'), '0:00:00', 'clock at start');
          await page.getByText('Apollo · Hero section').waitFor();
          await page.clock.runFor(3000);
          await expectText(page.getByTestId('clock'), '0:00:03', 'clock after three ticks');
          await page.getByText('Activity this block').waitFor();
          assert(await project.isDisabled(), 'project picker locked while tracking');
          await shot(page, 'timer');
          await checkA11y(page, 'timer');

          await page.getByRole('button', { name: 'Pause' }).click();
          await page.getByText('Paused', { exact: true }).waitFor();
          const atPause = await page.getByTestId('clock').textContent();
          await page.clock.runFor(2000);
          await expectText(page.getByTestId('clock'), atPause, 'clock holds while paused');
          await page.getByRole('button', { name: 'Resume' }).click();
          await page.getByRole('button', { name: 'Pause' }).waitFor();
          await page.clock.runFor(1000);
          const seconds = (text) => Number(text.split(':').pop());
          assert(seconds(await page.getByTestId('clock').textContent()) === seconds(atPause) + 1, 'clock runs again after resume');

          // The idle prompt takes the focus from "Pause": an Enter meant for it answers nothing.
          await page.getByRole('button', { name: 'Pause' }).focus();
          await page.evaluate(() => window.__vornMock.simulateIdle());
          await page.getByRole('heading', { name: 'You were idle for 12 min' }).waitFor();
          await page.getByRole('button', { name: 'Discard 12 min' }).waitFor();
          assert((await focused(page)).role === 'dialog', `focus on the prompt: ${JSON.stringify(await focused(page))}`);
          await page.keyboard.press('Enter');
          await page.keyboard.press('Escape');
          await page.clock.runFor(1000);
          const behind = await mockState(page);
          assert(behind.status === 'running' && behind.idle !== null, `Enter/Escape answered nothing: ${behind.status}, idle ${JSON.stringify(behind.idle)}`);
          await shot(page, 'idle');
          await checkA11y(page, 'idle prompt');
          await page.keyboard.press('Tab');
          assert((await focused(page)).text === 'Keep the time', `Tab reaches the first answer: ${JSON.stringify(await focused(page))}`);
          await page.keyboard.press('Enter');
          await page.getByRole('dialog').waitFor({ state: 'detached' });
          assert((await mockState(page)).status === 'running', 'kept, still running');
          assert((await focused(page)).text === 'Pause', `focus back on Pause: ${JSON.stringify(await focused(page))}`);

          // Settings opened from the keyboard: the focus goes in, Tab stays in, Escape closes.
          await page.getByRole('button', { name: 'Settings' }).focus();
          await page.keyboard.press('Enter');
          await page.getByRole('dialog', { name: 'Settings' }).waitFor();
          for (let i = 0; i < 5; i += 1) {
            const at = await focused(page);
            assert(at.inDialog, `Tab ${i} left the dialog: ${JSON.stringify(at)}`);
            await page.keyboard.press('Tab');
          }
          await page.keyboard.press('Escape');
          await page.getByRole('dialog').waitFor({ state: 'detached' });
          assert((await focused(page)).text === 'Settings', `focus back on Settings: ${JSON.stringify(await focused(page))}`);

          await page.getByRole('button', { name: 'Settings' }).click();
          const notify = page.getByRole('switch', { name: 'Show each screenshot' });
          const sound = page.getByRole('switch', { name: 'Play a sound' });
          await page.getByText('Your company takes 2 screenshots per 10 minutes').waitFor();
          await notify.click();
          await page.waitForFunction(() => document.querySelector('[role=switch]')?.getAttribute('aria-checked') === 'false');
          assert(await sound.isDisabled(), 'sound switch disabled with previews off');
          assert((await sound.getAttribute('aria-checked')) === 'false', 'sound shows off with previews off');
          const prefs = await page.evaluate(() => window.__vornMock.invoke('get_state').then((s) => s.preferences));
          assert(prefs.screenshotNotify === false && prefs.screenshotSound === true, `stored sound kept: ${JSON.stringify(prefs)}`);
          // Start at login: on by default; a click turns it off in the core.
          const loginShows = (value) =>
            page.waitForFunction(
              (v) => document.querySelector('[aria-label="Start Vorn when I log in"]')?.getAttribute('aria-checked') === v,
              value,
            );
          await loginShows('true');
          await page.getByRole('switch', { name: 'Start Vorn when I log in' }).click();
          await loginShows('false');
          const login = await page.evaluate(() => window.__vornMock.invoke('get_start_at_login'));
          assert(login.enabled === false, `start at login off in the core: ${JSON.stringify(login)}`);
          await shot(page, 'settings');
          await checkA11y(page, 'settings');
          await page.mouse.click(5, 5); // outside the panel
          await page.getByRole('heading', { name: 'Settings' }).waitFor({ state: 'detached' });

          // The banner asks again every 360 minutes; a found update waits for the stopped timer.
          await page.evaluate(() => {
            window.__vornMock.update = { version: '0.6.0' };
          });
          await page.clock.fastForward(360 * 60 * 1000);
          await page.getByText('Vorn 0.6.0 is ready. Stop the timer to update.').waitFor();
          assert((await page.getByRole('button', { name: 'Restart to update' }).count()) === 0, 'no update button while tracking');

          await page.getByRole('button', { name: 'Stop' }).click();
          await page.getByText('Not tracking').waitFor();
          await expectText(page.getByTestId('clock'), '0:00:00', 'clock after stop');
          await page.getByText('Vorn 0.6.0 is available.').waitFor();
          await page.getByRole('button', { name: 'Restart to update' }).waitFor();

          // Sign-out while records wait for the server asks first; "Keep working" is the default.
          await page.getByRole('button', { name: 'Projects' }).click();
          await page.evaluate(() => window.__vornMock.setState({ online: false, queueSize: 3, pendingScreenshots: 2 }));
          await page.getByRole('button', { name: 'Sign out' }).click();
          const confirm = page.getByRole('dialog', { name: 'Sign out?' });
          await expectText(confirm.locator('p'), '5 records have not reached the server yet. If you sign out now they are deleted.', 'confirmation');
          assert((await focused(page)).text === 'Keep working', `default answer: ${JSON.stringify(await focused(page))}`);
          await shot(page, 'sign-out-confirm');
          await checkA11y(page, 'sign-out confirmation');
          await page.keyboard.press('Enter');
          await confirm.waitFor({ state: 'detached' });
          assert((await mockState(page)).configured === true, 'still signed in after "Keep working"');
          await page.getByRole('button', { name: 'Sign out' }).click();
          await confirm.waitFor();
          await page.keyboard.press('Escape');
          await confirm.waitFor({ state: 'detached' });
          assert((await mockState(page)).queueSize === 3, 'nothing deleted after Escape');
          await page.getByRole('button', { name: 'Sign out' }).click();
          await page.getByRole('button', { name: 'Sign out and delete' }).click();
          await page.getByRole('heading', { name: 'Sign in to start tracking' }).waitFor();
          const after = await mockState(page);
          assert(after.configured === false && after.queueSize === 0, `signed out: ${JSON.stringify(after)}`);
          assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
        } finally {
          await context.close();
        }
      },
    },
    {
      name: 'simulation: blocked screen replaces everything, sign-out leads back to sign-in',
      run: async () => {
        const { context, page } = await freshPage(browser);
        try {
          await signIn(page, base);
          await page.evaluate(() => window.__vornMock.setState({ blocked: true }));
          await page.getByRole('heading', { name: 'Tracking is blocked on this computer' }).waitFor();
          await shot(page, 'blocked');
          await checkA11y(page, 'blocked');
          // Nothing waits for the server: one click signs out.
          await page.getByRole('button', { name: 'Sign out' }).click();
          await page.getByRole('heading', { name: 'Sign in to start tracking' }).waitFor();
          assert((await mockState(page)).configured === false, 'signed out');
        } finally {
          await context.close();
        }
      },
    },
    {
      name: 'simulation: toast counts down, badges the second screen, then reads Saved',
      run: async () => {
        const { context, page } = await freshPage(browser);
        try {
          await page.setViewportSize({ width: 320, height: 300 });
          await page.goto(`${base}?toast`);
          await page.getByText('Screenshot taken').waitFor();
          await page.getByText('+1 more screen', { exact: true }).waitFor();
          await expectText(page.getByTestId('toast-footer'), 'Click to review or delete · 15s', 'toast footer');
          await shot(page, 'toast');
          await checkA11y(page, 'toast');
          await page.clock.runFor(5000);
          await expectText(page.getByTestId('toast-footer'), 'Click to review or delete · 10s', 'toast countdown');
          await page.clock.runFor(10_000);
          await expectText(page.getByTestId('toast-footer'), 'Saved', 'toast after the review');
          assert(await page.getByRole('button', { name: 'Open the screenshot to review or delete it' }).isDisabled(), 'picture disabled when saved');
        } finally {
          await context.close();
        }
      },
    },
    {
      name: 'simulation: toast opens the viewer, which switches screens, deletes and hides itself 1.5 s later',
      run: async () => {
        const { context, page } = await freshPage(browser);
        try {
          await page.goto(`${base}?toast`);
          const popup = context.waitForEvent('page');
          await page.getByRole('button', { name: 'Open the screenshot to review or delete it' }).click();
          const viewer = await popup;
          await viewer.setViewportSize({ width: 960, height: 640 });
          await viewer.getByRole('heading', { name: 'Review screenshot' }).waitFor();
          assert(new URL(viewer.url()).search === '?viewer', `viewer address ${viewer.url()}`);
          await viewer.getByRole('button', { name: 'Screen 2' }).click();
          await viewer.getByRole('img', { name: 'Screenshot, screen 2' }).waitFor();
          await expectText(viewer.getByTestId('viewer-footer'), "You can delete it for 15 more seconds. After that it's uploaded.", 'viewer footer');
          await viewer.getByRole('button', { name: 'Keep' }).waitFor();
          await shot(viewer, 'viewer');
          await checkA11y(viewer, 'viewer');
          await viewer.getByRole('button', { name: 'Delete (15s)' }).click();
          await expectText(viewer.getByTestId('viewer-footer'), 'Deleted from this computer.', 'deleted footer');
          await viewer.getByText("Deleted. It won't be uploaded.").waitFor();
          const closed = viewer.waitForEvent('close', { timeout: 5000 });
          await viewer.clock.runFor(1400);
          assert(!viewer.isClosed(), 'viewer still open before 1.5 s');
          await viewer.clock.runFor(100);
          await closed;
        } finally {
          await context.close();
        }
      },
    },
    {
      name: 'simulation: viewer after the review ended shows the saved state with Close only',
      run: async () => {
        const { context, page } = await freshPage(browser);
        try {
          await page.goto(`${base}?viewer`);
          await page.getByRole('button', { name: 'Delete (15s)' }).waitFor();
          await page.clock.runFor(15_000);
          await expectText(page.getByTestId('viewer-footer'), 'Saved. It will be uploaded with your tracked time.', 'saved footer');
          assert((await page.getByRole('button', { name: /Delete/ }).count()) === 0, 'no delete once saved');
          await page.getByRole('button', { name: 'Close', exact: true }).first().waitFor();
          assert((await page.getByRole('button', { name: 'Keep' }).count()) === 0, 'Keep becomes Close');
        } finally {
          await context.close();
        }
      },
    },
    {
      name: 'simulation: requests that get no answer end in 15 s with the unreachable line',
      run: async () => {
        const { context, page, errors } = await freshPage(browser);
        try {
          // The hosted sign-in: a refused connection, then a server that accepts and never answers.
          let hang = false;
          await page.route(`${LOCAL_BACKEND}/**`, (route) => (hang ? undefined : route.abort('connectionrefused')));
          await page.goto(base);
          await page.getByLabel('Email').fill('dana@example.com');
          await page.getByLabel('Password').fill('correct horse');
          await page.getByRole('button', { name: 'Sign in' }).click();
          await expectText(page.getByRole('alert'), UNREACHABLE, 'refused sign-in');
          hang = true;
          await page.getByRole('button', { name: 'Sign in' }).click();
          await page.getByRole('button', { name: 'Sign in' }).and(page.locator(':disabled')).waitFor();
          await page.clock.runFor(14_900);
          assert((await page.getByRole('alert').count()) === 0, 'still waiting before the limit');
          await page.clock.runFor(200);
          await expectText(page.getByRole('alert'), UNREACHABLE, 'silent sign-in');
          assert(await page.getByRole('button', { name: 'Sign in' }).isEnabled(), 'Sign in usable again');

          // The project list: signed in, then the server stops answering.
          await page.unrouteAll({ behavior: 'ignoreErrors' });
          await routeFixtureBackend(page);
          await page.getByRole('button', { name: 'Sign in' }).click();
          await page.getByRole('button', { name: 'Acme Studio' }).click();
          await page.getByText('Apollo', { exact: true }).waitFor();
          await page.route(`${LOCAL_BACKEND}/api/v1/companies/**`, () => {}); // accepted, never answered
          await page.getByRole('button', { name: /^Apollo/ }).click();
          await page.getByLabel('Project', { exact: true }).waitFor(); // the cached list stays usable
          await page.clock.runFor(15_100);
          await expectText(page.getByRole('alert'), UNREACHABLE, 'silent project list');
          await page.getByRole('button', { name: 'Retry' }).waitFor();
          assert(await page.getByLabel('Project', { exact: true }).isEnabled(), 'picker usable with the error shown');
          assert((await page.getByLabel('Project', { exact: true }).inputValue()) === 'p-apollo', 'selection kept');
          assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
        } finally {
          await context.close();
        }
      },
    },
    {
      name: "simulation: a session's project missing from the list keeps its name in the picker",
      run: async () => {
        const { context, page } = await freshPage(browser);
        try {
          await signIn(page, base);
          await page.evaluate(() =>
            window.__vornMock.setState({
              status: 'running',
              session: { sessionId: 's-1', projectId: 'p-gone', projectName: 'Hermes', taskId: null, taskName: null, startedAt: new Date().toISOString(), status: 'running' },
            }),
          );
          // Reached as a user would: back from the restored timer, then its "Tracking now" card.
          await page.getByRole('button', { name: 'Projects' }).click();
          await page.getByRole('button', { name: /Tracking now/ }).click();
          await page.getByRole('button', { name: 'Stop' }).click();
          await page.getByText('Not tracking').waitFor();
          const picker = page.getByLabel('Project', { exact: true });
          assert((await picker.inputValue()) === 'p-gone', 'the stopped project stays selected');
          const shown = await picker.evaluate((s) => s.options[s.selectedIndex].text);
          assert(shown === 'Hermes (not in your list)', `picker shows ${shown}`);
          await page.getByRole('button', { name: 'Start' }).click();
          await page.getByText('Tracking', { exact: true }).waitFor();
          const started = (await mockState(page)).session;
          assert(started.projectId === 'p-gone' && started.projectName === 'Hermes', `started ${JSON.stringify(started)}`);
        } finally {
          await context.close();
        }
      },
    },
    {
      name: 'simulation: what this desktop cannot record, in the recording box and in Settings',
      run: async () => {
        const { context, page, errors } = await freshPage(browser);
        try {
          await signIn(page, base);
          await page.getByRole('button', { name: /^Apollo/ }).click();
          const capability = (state, detail = '') => ({ mechanism: 'simulation', state, detail });
          await page.evaluate(
            (capabilities) => window.__vornMock.setState({ capabilities }),
            {
              idle: capability('unsupported', 'Idle time cannot be measured on this desktop.'),
              apps: capability('needs_extension', 'The desktop needs the Vorn extension to tell the application in front.'),
              screenshots: capability('needs_grant', 'The desktop asks you once before Vorn may take screenshots.'),
              tray: capability('denied', 'The desktop refused the tray icon.'),
              notifications: capability('ok'),
            },
          );
          // Each item the company asks for says in one line why it is not recorded.
          const box = page.locator('section', { has: page.getByRole('heading', { name: 'While the timer runs, Vorn records' }) });
          const lines = await box.locator('li').allInnerTexts();
          const expected = [
            'Activity level\nNot available on this desktop',
            'App names\nNeeds the Vorn extension',
            'Screenshots · 2 per 10 min\nNeeds your permission\nAllow',
          ];
          assert(JSON.stringify(lines) === JSON.stringify(expected), `recording box: ${JSON.stringify(lines)}`);
          await shot(page, 'capabilities-timer');
          await checkA11y(page, 'recording box with capability lines');

          // Settings lists all five, each state in words and the core's sentence under it.
          await page.getByRole('button', { name: 'Settings' }).click();
          const settings = page.getByRole('dialog', { name: 'Settings' });
          const rows = await settings.locator('[data-capability-key]').allInnerTexts();
          const wanted = [
            'Idle time\nNot available on this desktop\n\nIdle time cannot be measured on this desktop.',
            'App names\nNeeds the Vorn extension\n\nThe desktop needs the Vorn extension to tell the application in front.',
            'Screenshots\nNeeds your permission\nAllow\n\nThe desktop asks you once before Vorn may take screenshots.',
            'Tray icon\nNeeds your permission\n\nThe desktop refused the tray icon.',
            'Notifications\nAvailable',
          ];
          assert(JSON.stringify(rows) === JSON.stringify(wanted), `settings: ${JSON.stringify(rows)}`);
          await shot(page, 'capabilities-settings');
          await checkA11y(page, 'settings with capabilities');
          // The button asks, from this click; the pushed state shows the answer.
          await settings.getByRole('button', { name: 'Allow screenshots' }).click();
          await settings.locator('[data-capability-key=screenshots]').getByText('Available').waitFor();
          await page.keyboard.press('Escape');
          await settings.waitFor({ state: 'detached' });
          assert((await box.getByRole('button', { name: 'Allow screenshots' }).count()) === 0, 'no button once granted');
          assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
        } finally {
          await context.close();
        }
      },
    },
  ];
}
