// The page on its in-page simulation, driven the way a person uses it. Time is Playwright's
// fake clock, so the one-second ticks and the countdowns move only when the test says so.
import { assert, expectText, shot } from './harness.mjs';
import { routeFixtureBackend } from './fixtures.mjs';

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
          await page.getByRole('button', { name: 'Acme Studio' }).click();

          await page.getByRole('heading', { name: 'Your projects' }).waitFor();
          await page.getByText('Good morning, Dana').waitFor();
          await page.getByText('Acme Studio').waitFor();
          await expectText(page.getByText('3h 42m'), '3h 42m', 'tracked today');
          await page.getByText('Apollo', { exact: true }).waitFor();
          await shot(page, 'home');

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

          await page.evaluate(() => window.__vornMock.simulateIdle());
          await page.getByRole('heading', { name: 'You were idle for 12 min' }).waitFor();
          await page.getByRole('button', { name: 'Discard 12 min' }).waitFor();
          await shot(page, 'idle');
          await page.getByRole('button', { name: 'Keep the time' }).click();
          await page.getByRole('dialog').waitFor({ state: 'detached' });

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
          await shot(page, 'settings');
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

          await page.getByRole('button', { name: 'Projects' }).click();
          await page.getByRole('button', { name: 'Sign out' }).click();
          await page.getByRole('heading', { name: 'Sign in to start tracking' }).waitFor();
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
          await page.goto(base);
          await page.getByRole('heading', { name: 'Sign in to start tracking' }).waitFor();
          await page.evaluate(() => window.__vornMock.setState({ blocked: true }));
          await page.getByRole('heading', { name: 'Tracking is blocked on this computer' }).waitFor();
          await shot(page, 'blocked');
          await page.evaluate(() => window.__vornMock.setState({ blocked: false }));
          await page.getByRole('heading', { name: 'Sign in to start tracking' }).waitFor();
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
  ];
}
